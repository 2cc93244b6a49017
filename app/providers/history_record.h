#pragma once
// A stored conversations record as the conversation store takes it: the
// lists of the model types this build knows, the members it cannot take
// (a later version's model types, members of their own), which it writes
// back as they were, the marks of the records already merged into it, and
// whether anything was left out while reading.
//
// Which record is written when, how each is read and what each failure does:
// the table in docs/architecture.md ("The history's records"); each record
// has a class of its own (WholeHistoryRecord, UnsavedRunRecord,
// RecentChangesRecord, RunRecords, LegacyRecord), and every write goes
// through the one HistoryWriter.
#include "models/conversations_record.h"
#include "providers/conversation_saver.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace orvel {

// The records merged into "conv_all", written in the same record as the
// merge: a record whose removal failed is recognised at the next start and
// never merged (nor imported) twice. A "conv_unsaved" record names itself
// (record); one without a name is known by the hash of its text, as the
// legacy record is. The write's sequence number orders it against the
// record of changes: which is newer is never read off the wall clock.
struct HistoryMarks {
  static constexpr const char *kMember = "_merged";

  QStringList unsaved;  // the "conv_unsaved" records merged in
  QStringList runs;     // the run records merged in, by key
  QString legacy;       // the legacy record imported
  QString record;       // this record's own name
  quint64 sequence = 0; // of the write (0: written by an earlier version)

  bool isEmpty() const { return unsaved.isEmpty() && runs.isEmpty() && legacy.isEmpty() && record.isEmpty() && sequence == 0; }
  // The member written after the lists; none when there is nothing to mark.
  std::optional<ConversationsRecord::Member> member() const;
  // Read from the member's stored text; unknown or malformed parts are empty.
  static HistoryMarks of(const QString &valueText);
};

struct HistoryRecord {
  ConversationSaver::Lists lists; // by known type, in stored order; empty lists left out
  ConversationsRecord::Members carried;
  HistoryMarks marks;
  // Something was left out or would be replaced: a conversation that did
  // not read, a known type's member that is no list, a type stored twice.
  bool partly = false;

  static HistoryRecord of(ConversationsRecord::Entries entries);
  // Hex SHA-256 of a stored text, as the marks name records.
  static QString hashOf(const QString &text);
};

} // namespace orvel
