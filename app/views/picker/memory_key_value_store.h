#pragma once
// A key-value store that keeps its values in memory for the life of the
// object: for previews of views that remember something, where nothing may
// reach the real store.
#include "platform/kv/key_value_store.h"

#include <QMap>

namespace orvel {

class MemoryKeyValueStore final : public KeyValueStore {
public:
  QCoro::Task<ReadResult<QString>> readValue(QString key) override;
  QCoro::Task<bool> writeValue(QString key, QString value) override;
  QCoro::Task<bool> removeValue(QString key) override;

  QMap<QString, QString> values() const { return _values; }

private:
  QMap<QString, QString> _values;
};

} // namespace orvel
