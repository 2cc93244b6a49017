#pragma once
// Locks and unlocks the keyring's default collection on the session bus, as
// a user's screen lock and login do: the daemon of the test's own keyring
// session (with-keyring.sh), unlocked with that session's password.
#include <QString>

namespace orvel::test {

// "" when done, else what went wrong.
QString lockDefaultCollection();
QString unlockDefaultCollection();
// The collection's Locked property; false when it cannot be read.
bool defaultCollectionLocked();

} // namespace orvel::test
