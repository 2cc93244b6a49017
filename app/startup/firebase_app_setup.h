#pragma once
// The Firebase step of start-up: the app's options must name a project
// (every Firebase client builds its addresses from it), and App Check is
// activated on every start. Linux has no attestation provider, so the
// activation succeeds and the token stays empty.
#include "platform/firebase/app_check.h"
#include "platform/firebase/firebase_options.h"

#include <QCoro/QCoroTask>

namespace orvel {

class FirebaseAppSetup {
public:
  // Fails (Exception) when the options cannot serve any Firebase client, or
  // when App Check does not activate.
  static QCoro::Task<void> run(FirebaseOptions options, std::shared_ptr<AppCheck> appCheck);
};

} // namespace orvel
