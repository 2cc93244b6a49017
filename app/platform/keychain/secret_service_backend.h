#pragma once
// The store over the freedesktop Secret Service (gnome-keyring and the like):
// one item per key in the default collection, found by the attributes
// "service" (one name for all items of the application) and "key".
// libsecret runs on one worker thread of the process with a GLib context of
// its own; calls are queued to it in the order issued (across all backends)
// and their results come back to the event loop. The worker touches no
// application state.
#include "platform/keychain/key_value_backend.h"

namespace orvel {

class SecretServiceBackend final : public KeyValueBackend {
public:
  // serviceName defaults to the build's keyring service name.
  explicit SecretServiceBackend(QString serviceName = QString());

  const QString &serviceName() const { return _serviceName; }

  QCoro::Task<std::optional<QString>> read(QString key) override;
  // An absence is final when the search succeeded and the default
  // collection is there and unlocked.
  QCoro::Task<Lookup> lookup(QString key) override;
  QCoro::Task<void> write(QString key, QString value) override;
  QCoro::Task<void> remove(QString key) override;
  QCoro::Task<void> removeAll() override;

private:
  QString _serviceName;
};

} // namespace orvel
