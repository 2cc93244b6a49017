/*
 * Defines the orvel.factory logging category for the factory code.
 */
#include "services/factory/factory_log.h"

Q_LOGGING_CATEGORY(lcFactory, "orvel.factory")
