/*
 * Defines lcScreens, filtered as "orvel.screens" in logging rules.
 */
#include "views/settings/screens_log.h"

namespace orvel {
Q_LOGGING_CATEGORY(lcScreens, "orvel.screens")
}
