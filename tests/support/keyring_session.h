#pragma once
// Calls into the real Secret Service daemon, which the suite runs in a
// throwaway session of its own (with-keyring.sh). Tests that use these
// link orvel_keychain.
#include "core/errors.h"
#include "platform/keychain/secret_service_backend.h"
#include "support/async_helpers.h"

#include <QHash>
#include <QString>

namespace orvel::test {

// Waits for a keyring call on the real event loop; the limit is only a
// safety net against a daemon that never answers.
template <class T> T awaitKeyring(QCoro::Task<T> task) {
  return awaitValue(std::move(task), 120000, "keyring call never finished");
}

// Why the daemon cannot keep items under `service` (a write, its read-back
// and its removal), or empty when it can; asked once per service name.
inline QString keyringUnavailableReason(const QString &service) {
  static QHash<QString, QString> reasons;
  const auto known = reasons.constFind(service);
  if (known != reasons.constEnd()) return *known;
  QString reason;
  SecretServiceBackend probeStore(service);
  try {
    awaitKeyring(probeStore.write("probe", "1"));
    if (awaitKeyring(probeStore.read("probe")) != QStringLiteral("1")) reason = QStringLiteral("a written item read back wrong");
    else awaitKeyring(probeStore.remove("probe"));
  } catch (...) {
    reason = errorText(std::current_exception());
  }
  reasons.insert(service, reason);
  return reason;
}

} // namespace orvel::test
