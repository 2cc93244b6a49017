/*
 * Defines lcHost, the host's logging category, named orvel.host.
 */
#include "host_log.h"

Q_LOGGING_CATEGORY(lcHost, "orvel.host")
