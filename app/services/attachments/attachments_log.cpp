/*
 * Defines the lcAttachments logging category under the name orvel.attachments.
 */
#include "services/attachments/attachments_log.h"

Q_LOGGING_CATEGORY(lcAttachments, "orvel.attachments")
