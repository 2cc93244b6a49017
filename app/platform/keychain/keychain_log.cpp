/*
 * Defines the keychain logging category, named orvel.keychain.
 */
#include "platform/keychain/keychain_log.h"

Q_LOGGING_CATEGORY(lcKeychain, "orvel.keychain")
