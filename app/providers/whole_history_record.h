#pragma once
// "conv_all": every conversation, its marks and the members this build
// cannot take. Read (and decoded off the event loop) at start, possibly
// ahead while the services start; written only once it has read or was found
// absent. One that does not decode, or reads only in part, is kept aside
// before anything replaces it; one that can never be read is moved aside.
#include "platform/kv/read_result.h"
#include "providers/history_record.h"
#include "providers/record_read.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace orvel {

// A conversations record as stored, and decoded when it held a value (none:
// it did not decode); hash: of the stored text, when asked for.
struct StoredConversations {
  ReadResult<QString> stored;
  std::optional<HistoryRecord> record;
  QString hash;

  static QCoro::Task<StoredConversations> read(QString key, bool withHash);
};

class WholeHistoryRecord {
public:
  static QCoro::Task<StoredConversations> readText();
  // What the stored text gives: an unreadable record keeps what did read.
  static QCoro::Task<RecordRead<HistoryRecord>> take(StoredConversations read, StillWanted wanted);
};

} // namespace orvel
