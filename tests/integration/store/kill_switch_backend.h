#pragma once
// Test helper: forwards to another backend and ends the process with SIGKILL
// just before or just after the first write of a sealed-file reference, the
// two moments where a crash splits the keyring from the files.
#include "platform/keychain/key_value_backend.h"

#include <memory>

namespace orvel::test {

class KillSwitchBackend final : public KeyValueBackend {
public:
  enum class When { BeforeReference, AfterReference };
  KillSwitchBackend(std::shared_ptr<KeyValueBackend> inner, When when) : _inner(std::move(inner)), _when(when) {}

  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<void> write(QString key, QString value) override;
  QCoro::Task<void> remove(QString key) override;
  QCoro::Task<void> removeAll() override;

private:
  std::shared_ptr<KeyValueBackend> _inner;
  When _when;
};

} // namespace orvel::test
