/*
 * Defines lcConfig, the logging category "orvel.config" for configuration messages.
 */
#include "config/config_log.h"

Q_LOGGING_CATEGORY(lcConfig, "orvel.config")
