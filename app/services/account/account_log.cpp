/*
 * Defines the orvel.account logging category for account messages.
 */
#include "services/account/account_log.h"

Q_LOGGING_CATEGORY(lcAccount, "orvel.account")
