/*
 * Defines the "orvel.http" logging category that the client's one-line exchange logs go to.
 */
#include "platform/http/http_log.h"

Q_LOGGING_CATEGORY(lcHttp, "orvel.http")
