/*
 * Defines the logging category lcKv, named "orvel.kv".
 */
#include "platform/kv/kv_log.h"

Q_LOGGING_CATEGORY(lcKv, "orvel.kv")
