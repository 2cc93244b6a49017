#pragma once
// The platform's secure key-value store: one text value per text key.
// Operations take effect in the order they are issued, so two writes of one
// key always end with the later value.
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace orvel {

class KeyValueBackend {
public:
  virtual ~KeyValueBackend() = default;

  // The stored text, or none when the key holds nothing. A store that
  // cannot answer throws KeychainException: a failure is never "absent".
  virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
  // Replaces any earlier value. Throws KeychainException on failure.
  virtual QCoro::Task<void> write(QString key, QString value) = 0;
  // Removing an absent key is no error. Throws KeychainException on failure.
  virtual QCoro::Task<void> remove(QString key) = 0;
  // Removes every item of this store. Throws KeychainException on failure.
  virtual QCoro::Task<void> removeAll() = 0;
};

} // namespace orvel
