/*
 * Keeps the values in a QMap. A read reports a missing key as absent. Writes and removes always
 * report success, including removing a key that is not there.
 */
#include "views/picker/memory_key_value_store.h"

namespace orvel {

QCoro::Task<ReadResult<QString>> MemoryKeyValueStore::readValue(QString key) {
  const auto it = _values.constFind(key);
  if (it == _values.constEnd()) co_return ReadResult<QString>::absent();
  co_return ReadResult<QString>::of(*it);
}

QCoro::Task<bool> MemoryKeyValueStore::writeValue(QString key, QString value) {
  _values.insert(key, value);
  co_return true;
}

QCoro::Task<bool> MemoryKeyValueStore::removeValue(QString key) {
  _values.remove(key);
  co_return true;
}

} // namespace orvel
