/*
 * Defines the logging category lcCrash, named orvel.crash.
 */
#include "platform/crash/crash_log.h"

Q_LOGGING_CATEGORY(lcCrash, "orvel.crash")
