#pragma once
// Whether the conversations are being saved, and when not, why: a value the
// store hands on with each change, so that what tells the user reads its
// reason without taking the store's error text apart. The words the user
// reads are the shell's (shell/save_failure_notice.h).
//
// A failed write of the conversations is a state, not a log line: a
// `SaveState` value (saved, or failing with a typed reason: the store's error
// with its cause in the system's own words, which the keychain layer keeps
// apart from its file names in `KeychainException::cause` and the storage
// hands on as a `WriteFailure`; a write or a removal the store refused without
// a word). The saver keeps it, with the snapshot of its last successful write
// and how long the write took; the store hands each change on in
// `saveStateChanged` (each failed attempt, and the write that mends it), never
// through `changed()`. The write is retried on the history's schedule
// (`RetrySchedule`), and the window shows the lasting notice "Conversations
// are not being saved: <reason>" with Retry (`SaveFailureNotice`, shell/,
// which reads the reason off the value and holds the words; over the notice
// bar's `showLasting`, which transient notices pass and which goes once a
// write succeeds). The file store writes a new file before the old one goes,
// so a whole write needs room for a second copy; when it fails the earlier
// record stays whole and what changed goes to the small record below, which
// usually still fits.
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
