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
  // A read that also says whether an empty answer is final.
  struct Lookup {
    std::optional<QString> value;
    // No value, and the store knows the key holds none: no read soon after
    // would find one. Unset, an empty answer may be a transient miss (a
    // store that answers empty just after a write, or before it is ready).
    bool absenceKnown = false;
  };

  virtual ~KeyValueBackend() = default;

  // The stored text, or none when the key holds nothing. A store that
  // cannot answer throws KeychainException: a failure is never "absent".
  virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
  // As read; a store that cannot tell a final absence from a transient
  // miss (the default) answers every absence as a possible miss.
  virtual QCoro::Task<Lookup> lookup(QString key) {
    std::optional<QString> value = co_await read(std::move(key));
    co_return Lookup{std::move(value), false};
  }
  // Replaces any earlier value. Throws KeychainException on failure.
  virtual QCoro::Task<void> write(QString key, QString value) = 0;
  // Removing an absent key is no error. Throws KeychainException on failure.
  virtual QCoro::Task<void> remove(QString key) = 0;
  // Removes every item of this store. Throws KeychainException on failure.
  virtual QCoro::Task<void> removeAll() = 0;
};

} // namespace orvel
