/*
 * Defines the lcStartup logging category, named "orvel.startup", which the start-up code logs to.
 */
#include "startup/startup_log.h"

Q_LOGGING_CATEGORY(lcStartup, "orvel.startup")
