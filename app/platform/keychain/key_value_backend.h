#pragma once
// The platform's secure key-value store: one text value per text key.
// Operations take effect in the order they are issued, so two writes of one
// key always end with the later value.
#include "platform/keychain/keychain_exception.h"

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
  // Keeps what is stored under key, as it is, under aside: for a value that
  // no longer reads, whatever is left of it. The default copies the stored
  // text. Throws KeychainException on failure (nothing stored included).
  virtual QCoro::Task<void> keepAside(QString key, QString aside) {
    const std::optional<QString> value = co_await read(key);
    if (!value) throw KeychainException(QStringLiteral("nothing is stored under \"%1\"").arg(key));
    co_await write(std::move(aside), *value);
  }
};

} // namespace orvel
