#include "views/views_log.h"

Q_LOGGING_CATEGORY(lcViews, "orvel.views")
