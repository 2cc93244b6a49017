#pragma once
// A read whose failure must not be taken for "absent" (a stored account,
// say): a Failed read is tried again after 50, 150 and 400 ms, the store's
// own schedule for empty answers, before the failure is handed back.
#include "platform/kv/key_value_store.h"

#include <memory>

namespace orvel {

class Timers;

class FailedReadRetry {
public:
  FailedReadRetry() = delete;
  // The pauses run on timers (which outlive the read).
  static QCoro::Task<ReadResult<QString>> read(Timers &timers, std::shared_ptr<KeyValueStore> store, QString key);
};

} // namespace orvel
