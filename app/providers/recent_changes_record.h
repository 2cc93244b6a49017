#pragma once
// "conv_recent" as the start reads it: what changed since "conv_all" was
// last written (RecentChanges holds its format). Read after "conv_all"; one
// cut or not JSON is kept aside, one that can never be read is moved aside,
// and one that fails otherwise fails the history's read with it.
#include "providers/record_read.h"
#include "providers/recent_changes.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace orvel {

class RecentChangesRecord {
public:
  struct Stored {
    std::optional<RecentChanges::Record> record; // none: kept aside or lost
    bool stored = false;                         // something stays under the key
  };

  static QCoro::Task<RecordRead<Stored>> read(StillWanted wanted);
};

} // namespace orvel
