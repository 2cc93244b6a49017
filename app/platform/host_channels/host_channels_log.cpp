/*
 * Defines the logging category orvel.host_channels, which host channel warnings use.
 */
#include "platform/host_channels/host_channels_log.h"

Q_LOGGING_CATEGORY(lcHostChannels, "orvel.host_channels")
