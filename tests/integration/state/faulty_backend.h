#pragma once
// A real store with one fault planted: reads of one key that fail once or
// for good, writes or removals of it that fail, or the process killed after
// a number of changes (from then on every call fails, so nothing after the
// kill lands).
#include "platform/keychain/key_value_backend.h"

#include <memory>

namespace orvel::test {

class FaultyBackend final : public KeyValueBackend {
public:
  enum class Fault { None, ReadFailsOnce, ReadFailsForGood, WriteFails, RemoveFails, KillAfterChanges };

  FaultyBackend(std::shared_ptr<KeyValueBackend> inner, Fault fault, QString key, int changes = 0)
      : _inner(std::move(inner)), _fault(fault), _key(std::move(key)), _killAfter(changes) {}

  // Writes, removals and values kept aside so far.
  int changes() const { return _changes; }
  bool killed() const { return _fault == Fault::KillAfterChanges && _changes >= _killAfter; }

  QCoro::Task<Lookup> lookup(QString key) override {
    enter(key, /*change=*/false);
    return _inner->lookup(std::move(key));
  }
  QCoro::Task<std::optional<QString>> read(QString key) override {
    enter(key, false);
    return _inner->read(std::move(key));
  }
  QCoro::Task<void> write(QString key, QString value) override {
    enter(key, true);
    if (_fault == Fault::WriteFails && key == _key) fail("write");
    return _inner->write(std::move(key), std::move(value));
  }
  QCoro::Task<void> remove(QString key) override {
    enter(key, true);
    if (_fault == Fault::RemoveFails && key == _key) fail("removal");
    return _inner->remove(std::move(key));
  }
  QCoro::Task<void> removeAll() override {
    enter(QString(), true);
    return _inner->removeAll();
  }
  QCoro::Task<void> keepAside(QString key, QString aside) override {
    enter(key, true);
    return _inner->keepAside(std::move(key), std::move(aside));
  }

private:
  [[noreturn]] static void fail(const char *what) {
    throw KeychainException(QStringLiteral("planted %1 failure").arg(QLatin1String(what)));
  }

  void enter(const QString &key, bool change) {
    if (killed()) fail("killed process's");
    if (change) ++_changes;
    if (key != _key) return;
    if (_fault == Fault::ReadFailsForGood && !change)
      throw DamagedValueException(QStringLiteral("planted damage: the value file failed its authentication"));
    if (_fault == Fault::ReadFailsOnce && !change && !_failedOnce) {
      _failedOnce = true;
      fail("read");
    }
  }

  std::shared_ptr<KeyValueBackend> _inner;
  Fault _fault;
  QString _key;
  int _killAfter;
  int _changes = 0;
  bool _failedOnce = false;
};

} // namespace orvel::test
