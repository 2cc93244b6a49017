#pragma once
// Whether the conversations are being saved, and when not, why: a value the
// store hands on with each change, so that what tells the user reads its
// reason without taking the store's error text apart. The words the user
// reads are the shell's (shell/save_failure_notice.h).
#include "services/storage/write_failure.h"

#include <QString>

namespace orvel {

struct SaveState {
  enum class Reason {
    None,           // saved
    StoreError,     // the store failed the write; cause says why
    StoreRefused,   // the store refused the write without saying why
    RemovalRefused, // the store refused to remove the record of changes
  };

  Reason reason = Reason::None;
  // StoreError: why, in the system's own words ("No space left on device").
  QString cause;
  // The store's whole error, for the log and the quit's report.
  QString detail;

  bool isSaved() const { return reason == Reason::None; }
  static SaveState of(const WriteFailure &failure) {
    if (failure.text.isEmpty() && failure.cause.isEmpty())
      return {Reason::StoreRefused, QString(), QStringLiteral("the store refused the write")};
    return {Reason::StoreError, failure.cause.isEmpty() ? failure.text : failure.cause, failure.text};
  }
  static SaveState removalRefused() {
    return {Reason::RemovalRefused, QString(), QStringLiteral("the store refused to remove the record of changes")};
  }
};

} // namespace orvel
