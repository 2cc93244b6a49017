/*
 * Defines the lcUtils logging category, named "orvel.utils", for utility code.
 */
#include "utils/utils_log.h"

Q_LOGGING_CATEGORY(lcUtils, "orvel.utils")
