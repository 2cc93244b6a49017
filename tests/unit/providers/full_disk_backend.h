#pragma once
// The in-memory store as a disk that fills up: a value longer than the room
// left fails to write as a sealed file's write does on a full disk (small
// values, which the keyring holds, still fit), and writes of one key can be
// made slow on virtual time. Every write attempt is counted, failed or not.
#include "core/timers.h"
#include "platform/keychain/in_memory_backend.h"
#include "platform/keychain/keychain_exception.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>

namespace orvel::test {

class FullDiskBackend final : public KeyValueBackend {
public:
  FullDiskBackend(std::shared_ptr<InMemoryBackend> inner, Timers &timers) : _inner(std::move(inner)), _timers(timers) {}

  // Characters a value may have to fit (none: any).
  std::optional<qsizetype> room;
  // Writes of slowKey take this long.
  QString slowKey;
  std::chrono::milliseconds slowWrite{0};

  int attempts(const QString &key) const {
    const auto it = _attempts.find(key);
    return it == _attempts.end() ? 0 : it->second;
  }
  int attempts(const char *key) const { return attempts(QString::fromLatin1(key)); }
  int running() const { return _running; }

  QCoro::Task<std::optional<QString>> read(QString key) override { return _inner->read(std::move(key)); }
  QCoro::Task<Lookup> lookup(QString key) override { return _inner->lookup(std::move(key)); }
  QCoro::Task<void> write(QString key, QString value) override {
    ++_attempts[key];
    ++_running;
    if (key == slowKey && slowWrite.count() > 0) co_await sleepFor(_timers, slowWrite);
    --_running;
    if (room && value.size() > *room)
      throw KeychainException(QStringLiteral("writing of the value file 5d41402abc4b2a76-9f3a2b.sealed failed: "
                                             "No space left on device"),
                              QStringLiteral("No space left on device"));
    co_await _inner->write(std::move(key), std::move(value));
  }
  QCoro::Task<void> remove(QString key) override { return _inner->remove(std::move(key)); }
  QCoro::Task<void> removeAll() override { return _inner->removeAll(); }

private:
  std::shared_ptr<InMemoryBackend> _inner;
  Timers &_timers;
  std::map<QString, int> _attempts;
  int _running = 0;
};

} // namespace orvel::test
