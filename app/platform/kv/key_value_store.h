#pragma once
// The application's key-value store as lower layers see it: one text value
// per text key, reads that tell a failed read apart from an absent key, and
// writes that answer false instead of throwing. The platform layers
// (Firebase, configuration) depend on this interface only; the store in
// services/storage implements it and the composition root hands it out.
#include "platform/kv/read_result.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace orvel {

class KeyValueStore {
public:
  virtual ~KeyValueStore() = default;

  // The stored text, Absent, or Failed with the store's error. An empty
  // answer is retried on the store's schedule before it counts as Absent.
  virtual QCoro::Task<ReadResult<QString>> readValue(QString key) = 0;
  // True when written; a failure is logged with the key and the error,
  // never the value.
  virtual QCoro::Task<bool> writeValue(QString key, QString value) = 0;
  // True when deleted (also when absent); false on failure.
  virtual QCoro::Task<bool> removeValue(QString key) = 0;
};

} // namespace orvel
