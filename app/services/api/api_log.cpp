#include "services/api/api_log.h"

// Defines the "orvel.api" category used for API-layer warnings.
Q_LOGGING_CATEGORY(lcApi, "orvel.api")
