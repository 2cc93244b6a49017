#pragma once
// A store in memory for tests: every call is logged with the time it was
// made (on the installed clock), and failures can be injected per operation
// or per key. Calls take effect at once, in the order they are made.
#include "platform/keychain/key_value_backend.h"

#include <QMap>

#include <set>
#include <utility>
#include <vector>

namespace orvel {

class InMemoryBackend final : public KeyValueBackend {
public:
  enum class Op { Read, Write, Remove, RemoveAll };
  struct Call {
    Op op;
    QString key; // empty for RemoveAll
    qint64 atMillis;
  };

  QCoro::Task<std::optional<QString>> read(QString key) override;
  // With setAbsenceKnown, a key that holds nothing is a final absence (as
  // the Secret Service tells one); the injected empty reads never are.
  QCoro::Task<Lookup> lookup(QString key) override;
  QCoro::Task<void> write(QString key, QString value) override;
  QCoro::Task<void> remove(QString key) override;
  QCoro::Task<void> removeAll() override;

  // Every later call of op fails (or stops failing).
  void setFailing(Op op, bool failing = true);
  // Only calls of op on this key fail.
  void setFailingKey(Op op, const QString &key, bool failing = true);
  // The next n reads answer "absent" whatever the key holds.
  void setEmptyReads(int n) { _emptyReads = n; }
  // The next n reads of key answer "absent", never as a final absence.
  void setEmptyReadsOf(const QString &key, int n) { _emptyReadsOf[key] = n; }
  // Off at first: every absence may be a transient miss, as on a store
  // that cannot tell.
  void setAbsenceKnown(bool known) { _absenceKnown = known; }

  // Direct access for setting up and checking; not logged.
  void put(const QString &key, const QString &value) { _items.insert(key, value); }
  std::optional<QString> value(const QString &key) const;
  const QMap<QString, QString> &items() const { return _items; }

  const std::vector<Call> &calls() const { return _calls; }
  int callCount(Op op) const;
  int callCount(Op op, const QString &key) const;
  void clearCalls() { _calls.clear(); }

private:
  // Logs the call and throws when it is to fail.
  void enter(Op op, const QString &key);
  // Whether this read is one of the injected empty answers (and counts it).
  bool takeEmptyRead(const QString &key);

  QMap<QString, QString> _items;
  std::vector<Call> _calls;
  std::set<Op> _failingOps;
  std::set<std::pair<Op, QString>> _failingKeys;
  int _emptyReads = 0;
  QMap<QString, int> _emptyReadsOf;
  bool _absenceKnown = false;
};

} // namespace orvel
