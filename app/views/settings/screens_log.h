#pragma once
// Logging of the onboarding, help, settings and account screens.
#include <QLoggingCategory>

namespace orvel {
Q_DECLARE_LOGGING_CATEGORY(lcScreens)
}
