/*
 * Implements the test store: each public operation first goes through enter, which logs the call
 * with the installed clock's monotonic time and throws KeychainException when that operation, or
 * that operation on that key, was set to fail. Only after that does the operation read or change
 * the map. Reads then use up any injected empty answer, the global count before the per-key one.
 */
#include "platform/keychain/in_memory_backend.h"

#include "core/clock.h"
#include "platform/keychain/keychain_exception.h"

namespace orvel {

namespace {
QString opName(InMemoryBackend::Op op) {
  switch (op) {
  case InMemoryBackend::Op::Read: return QStringLiteral("read");
  case InMemoryBackend::Op::Write: return QStringLiteral("write");
  case InMemoryBackend::Op::Remove: return QStringLiteral("remove");
  case InMemoryBackend::Op::RemoveAll: return QStringLiteral("removeAll");
  }
  return {};
}
} // namespace

void InMemoryBackend::enter(Op op, const QString &key) {
  _calls.push_back({op, key, currentClock().monotonicMillis()});
  // The failure check comes after logging, so a call that throws still shows in calls() and
  // callCount.
  if (_failingOps.count(op) > 0 || _failingKeys.count({op, key}) > 0)
    throw KeychainException(QStringLiteral("injected %1 failure on \"%2\"").arg(opName(op), key));
}

bool InMemoryBackend::takeEmptyRead(const QString &key) {
  // The global count is used up first. With setEmptyReads(1) and setEmptyReadsOf(k, 1), the first
  // read of k takes the global empty answer and the second read takes the per-key one.
  if (_emptyReads > 0) {
    --_emptyReads;
    return true;
  }
  const auto it = _emptyReadsOf.find(key);
  if (it == _emptyReadsOf.end() || *it == 0) return false;
  --*it;
  return true;
}

QCoro::Task<std::optional<QString>> InMemoryBackend::read(QString key) {
  enter(Op::Read, key);
  if (takeEmptyRead(key)) {
    co_return std::nullopt;
  }
  co_return value(key);
}

QCoro::Task<KeyValueBackend::Lookup> InMemoryBackend::lookup(QString key) {
  enter(Op::Read, key);
  if (takeEmptyRead(key)) {
    co_return Lookup{};
  }
  std::optional<QString> found = value(key);
  // An injected empty read has already returned with absenceKnown unset. Here only a real miss can
  // be final, and only after setAbsenceKnown(true).
  const bool known = !found && _absenceKnown;
  co_return Lookup{std::move(found), known};
}

QCoro::Task<void> InMemoryBackend::write(QString key, QString value) {
  enter(Op::Write, key);
  _items.insert(key, value);
  co_return;
}

QCoro::Task<void> InMemoryBackend::remove(QString key) {
  enter(Op::Remove, key);
  _items.remove(key);
  co_return;
}

QCoro::Task<void> InMemoryBackend::removeAll() {
  // Logged with an empty key, so setFailingKey(Op::RemoveAll, QString()) is what makes this call
  // fail by key.
  enter(Op::RemoveAll, QString());
  _items.clear();
  co_return;
}

void InMemoryBackend::setFailing(Op op, bool failing) {
  if (failing) _failingOps.insert(op);
  else _failingOps.erase(op);
}

void InMemoryBackend::setFailingKey(Op op, const QString &key, bool failing) {
  if (failing) _failingKeys.insert({op, key});
  else _failingKeys.erase({op, key});
}

std::optional<QString> InMemoryBackend::value(const QString &key) const {
  auto it = _items.constFind(key);
  if (it == _items.constEnd()) return std::nullopt;
  return *it;
}

int InMemoryBackend::callCount(Op op) const {
  int n = 0;
  for (const Call &c : _calls) n += c.op == op ? 1 : 0;
  return n;
}

int InMemoryBackend::callCount(Op op, const QString &key) const {
  int n = 0;
  for (const Call &c : _calls) n += (c.op == op && c.key == key) ? 1 : 0;
  return n;
}

} // namespace orvel
