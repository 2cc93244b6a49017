#pragma once
// The signed-in account as callers see it. Its tokens stay inside
// FirebaseAuth.
#include <QString>

namespace orvel {

struct FirebaseUser {
  QString uid;
  bool isAnonymous = false;

  friend bool operator==(const FirebaseUser &, const FirebaseUser &) = default;
};

struct UserCredential {
  FirebaseUser user;
  bool isNewUser = false;
};

} // namespace orvel
