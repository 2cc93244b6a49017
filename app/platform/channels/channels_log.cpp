/*
 * Defines the logging category for channel messages, named orvel.channels.
 */
#include "platform/channels/channels_log.h"

Q_LOGGING_CATEGORY(lcChannels, "orvel.channels")
