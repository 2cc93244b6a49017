#pragma once
// The store of a process that has been killed: every call fails, so that a
// killed state's writers, which outlive it, leave nothing in the next store.
#include "platform/keychain/key_value_backend.h"

namespace orvel::test {

class DeadBackend final : public KeyValueBackend {
public:
  QCoro::Task<std::optional<QString>> read(QString) override {
    fail();
    co_return std::nullopt;
  }
  QCoro::Task<void> write(QString, QString) override {
    fail();
    co_return;
  }
  QCoro::Task<void> remove(QString) override {
    fail();
    co_return;
  }
  QCoro::Task<void> removeAll() override {
    fail();
    co_return;
  }

private:
  static void fail() { throw KeychainException(QStringLiteral("the process was killed")); }
};

} // namespace orvel::test
