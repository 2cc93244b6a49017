#include "providers/providers_log.h"

Q_LOGGING_CATEGORY(lcProviders, "orvel.providers")
