/*
 * Refuses to start Firebase when the project id is empty after trimming or when no App Check is
 * given, throwing Exception, and otherwise awaits App Check's activation, whose failure reaches
 * the caller.
 */
#include "startup/firebase_app_setup.h"

#include "core/errors.h"

namespace orvel {

QCoro::Task<void> FirebaseAppSetup::run(FirebaseOptions options, std::shared_ptr<AppCheck> appCheck) {
  if (options.projectId.trimmed().isEmpty())
    throw Exception(QStringLiteral("Firebase is not configured: the project id is empty"));
  if (!appCheck) throw Exception(QStringLiteral("Firebase is not configured: no App Check"));
  co_await appCheck->activate();
}

} // namespace orvel
