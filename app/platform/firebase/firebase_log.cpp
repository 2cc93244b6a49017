/*
 * Registers the logging category lcFirebase under the name "orvel.firebase".
 */
#include "platform/firebase/firebase_log.h"

Q_LOGGING_CATEGORY(lcFirebase, "orvel.firebase")
