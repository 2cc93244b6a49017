/*
 * Defines the logging category the message queue writes retry notices to.
 */
#include "services/queue/queue_log.h"

Q_LOGGING_CATEGORY(lcQueue, "orvel.queue")
