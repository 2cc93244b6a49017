/*
 * Defines the logging category that storage code logs under, "orvel.storage".
 */
#include "services/storage/storage_log.h"

Q_LOGGING_CATEGORY(lcStore, "orvel.storage")
