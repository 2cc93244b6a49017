#pragma once
// A key-value store for picker tests: logs every call in order, can take a
// while to answer (on the installed timers) or never answer a read at all.
#include "core/timers.h"
#include "platform/kv/key_value_store.h"

#include <QMap>
#include <QStringList>

#include <chrono>
#include <coroutine>

namespace orvel::test {

class FakeFlagStore final : public KeyValueStore {
public:
  // "read:<key>", "write:<key>=<value>", "remove:<key>".
  QStringList calls;
  QMap<QString, QString> values;
  std::chrono::milliseconds readDelay{0};
  bool readsHang = false;
  bool readsFail = false;

  QCoro::Task<ReadResult<QString>> readValue(QString key) override {
    calls << QStringLiteral("read:") + key;
    if (readsHang) co_await std::suspend_always{};
    if (readDelay.count() > 0) co_await sleepFor(readDelay);
    if (readsFail) co_return ReadResult<QString>::failed(QStringLiteral("locked"));
    const auto it = values.constFind(key);
    if (it == values.constEnd()) co_return ReadResult<QString>::absent();
    co_return ReadResult<QString>::of(*it);
  }
  QCoro::Task<bool> writeValue(QString key, QString value) override {
    calls << QStringLiteral("write:%1=%2").arg(key, value);
    values.insert(key, value);
    co_return true;
  }
  QCoro::Task<bool> removeValue(QString key) override {
    calls << QStringLiteral("remove:") + key;
    values.remove(key);
    co_return true;
  }
};

} // namespace orvel::test
