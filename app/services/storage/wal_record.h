#pragma once
// The write-ahead record an earlier version may have left under
// "_wal_pending": read once at start, replayed or discarded, then deleted.
#include <QString>

#include <optional>
#include <vector>

namespace orvel {

class WalRecord {
public:
  struct Operation {
    QString key;
    std::optional<QString> value; // none: delete the key
  };

  // What the record asks for. Discarded records replay nothing.
  struct Plan {
    bool replay = false;
    std::vector<Operation> operations;
  };

  // The whole record is checked before anything is planned, so a malformed
  // record (no JSON object, a member of the wrong kind, an operation that is
  // no object) gives none and nothing of it is ever replayed.
  static std::optional<Plan> plan(const QString &text);
};

} // namespace orvel
