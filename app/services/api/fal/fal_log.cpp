/*
 * Defines the orvel.fal logging category used by the status poll's debug lines.
 */
#include "services/api/fal/fal_log.h"

Q_LOGGING_CATEGORY(lcFal, "orvel.fal")
