#pragma once
// Every conversation, grouped by model type, and the open one: what the
// history's reads give (HistoryLoader), taken while the store's epoch holds,
// written back through the one HistoryWriter, and read again on a schedule
// after a failed read.
//
// Stored data is never replaced after a failed read: until the
// conversations have been read (or found absent) nothing writes "conv_all";
// the run's conversations go to "conv_unsaved" (UnsavedRunRecord) or, when
// that does not read either, to a run record of its own (RunRecords), merged
// into "conv_all" once it reads, marked in the write that merges them. The
// history's state changes in _setHistory alone. Each record's rules: the
// table in docs/architecture.md ("The history's records").
#include "models/chat_message.h"
#include "models/conversation.h"
#include "models/conversations_record.h"
#include "providers/conversation_saver.h"
#include "providers/history_loader.h"
#include "providers/history_record.h"
#include "providers/history_writer.h"
#include "providers/kept_aside.h"
#include "providers/pending_timer.h"
#include "providers/recent_changes.h"
#include "providers/retry_schedule.h"
#include "providers/run_records.h"
#include "providers/save_state.h"
#include "providers/unsaved_run_record.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <optional>
#include <set>
#include <vector>

namespace orvel {

class ConversationStore : public QObject {
  Q_OBJECT

public:
  using Lists = ConversationSaver::Lists;

  // Its save delay and read retries run on timers (which outlive it).
  explicit ConversationStore(Timers &timers, QObject *parent = nullptr);
  // Writes already asked for finish on the event loop: a busy saver goes
  // when it is idle.
  ~ConversationStore() override;

  // Reads the conversations (after an earlier run's unsaved ones); a failed
  // read shows unavailable and retries on its schedule.
  QCoro::Task<void> load();
  // Starts reading and decoding the stored record now, so the next load()
  // takes it instead of reading it then: start-up calls it while the
  // services still initialise. Only a load() may use what it read, and
  // clear() drops it.
  void readAhead();
  // Moves the legacy record's conversations in; the legacy record goes once
  // they are stored.
  QCoro::Task<void> migrateLegacy();
  // Opens the conversation stored as the open one, when it exists.
  QCoro::Task<void> openStored();
  // Reads again after a failed read (nothing when none failed); ends with
  // changed().
  QCoro::Task<void> retry();
  // Conversations whose title is still a model's default get one from
  // their messages; true when any changed.
  bool regenerateTitles();

  // Saves after a short pause (urgent: now).
  void scheduleSave(bool urgent = false);
  // Writes now; completes when every write asked for so far is done. True
  // when the last one succeeded.
  QCoro::Task<bool> saveNow();
  // Writes a pending save; nothing is scheduled afterwards.
  void dispose();
  // The quit has begun: only saveForQuit() writes from here on.
  void beginQuit();
  // The quit's one write. With a history whose whole write is quick (and
  // none running), the whole record; otherwise, or when that fails, only
  // what changed since it was last written, in its own small record that
  // the next start merges. True when what changed is stored.
  QCoro::Task<bool> saveForQuit();
  // What a reply streaming into the conversation has brought so far goes
  // to the small record of changes (never to the whole record);
  // endReply() when it has ended.
  void saveReply(const QString &conversationId, const QString &content);
  void endReply();
  // How long the small record's last write took (0 before one ran).
  qint64 replyWriteMillis() const { return _recent->lastWriteMillis(); }
  // Writes again now after a failed write.
  void retrySave();
  // Whether the conversations are being saved, and if not why
  // (saveStateChanged tells each change and each failed attempt).
  const SaveState &saveState() const { return _saveState; }
  // The stored data are being deleted: from here on nothing is written,
  // and every read in flight ends without touching the state.
  void forget();
  // Waits for the writes already running, then holds nothing. Nothing
  // writes "conv_all" again until load() has run anew.
  QCoro::Task<void> clear();

  bool isLoaded() const { return _history == History::Loaded; }
  bool isUnavailable() const { return _history == History::Unavailable; }
  // The run's conversations have somewhere to go: the history read, or
  // the record of an earlier run's unsaved ones did (or was kept aside), or
  // the run has a record of its own.
  bool keepsRun() const { return _history == History::Loaded || _unsaved.isRead() || _runs.isListed(); }
  // The key the unreadable "conv_all" was kept under this run ("" when none).
  const QString &keptAsideKey() const { return _keptAsideKey; }
  // What was kept aside this run (the shell tells the user).
  const std::vector<KeptAside> &keptAside() const { return _keptAside; }
  ConversationSaver &saver() const { return *_saver; }

  const Lists &lists() const { return _lists; }
  const std::optional<Conversation> &open() const { return _open; }
  QList<Conversation> sorted() const;
  const Conversation *find(const QString &id) const;
  // The conversation with this id, or the open one when it has that id.
  std::optional<Conversation> findOrOpen(const QString &id) const;

  // Opens a new conversation of the type, first in its list, and stores it
  // as the open one.
  QCoro::Task<void> startConversation(AIServiceType type);
  QCoro::Task<void> openConversation(Conversation conversation);
  // None open; the stored open one is forgotten too.
  void closeOpen();
  // False when no such conversation is held.
  bool togglePin(const Conversation &conversation);
  QCoro::Task<bool> remove(Conversation conversation);
  // Appends to the open conversation (false when none is open).
  bool appendToOpen(ChatMessage message);
  // Appends to the conversation with this id (false when none has it).
  bool appendTo(const QString &id, ChatMessage message);
  // Puts the conversation in place of the entry with its id (and opens it
  // when that is the open one); false when no entry has that id.
  bool put(const Conversation &conversation);
  // The last AI message of the conversation with this id becomes the given
  // ones (the first replaces it, the rest follow).
  bool replaceLastAiMessage(const QString &id, const QList<ChatMessage> &replies);

signals:
  void changed();
  // A read of the stored conversations failed (each attempt).
  void historyReadFailed();
  // The same, once for a run of failed reads: again only after the history
  // read or the user asked for a retry (retry()).
  void historyUnreadable();
  // A write of the conversations failed (each attempt), or they are saved
  // again after a failure.
  void saveStateChanged(const orvel::SaveState &state);

private:
  // Reading: the first read of the history runs. Forgotten: the stored data
  // are being deleted; nothing is written. A retry reads while Unavailable.
  enum class History { NotLoaded, Reading, Loaded, Unavailable, Forgotten };

  // The one place the history's state changes; tells what the change means.
  void _setHistory(History next);
  // True while the epoch it was made in holds (and the store lives).
  StillWanted _wanted();
  // What the reads give, taken while the epoch holds.
  void _takeEarlier(EarlierRecords earlier);
  QCoro::Task<void> _take(LoadOutcome outcome);
  void _keep(std::vector<KeptAside> kept);
  // Reads the earlier run's record again while the history is loaded.
  QCoro::Task<void> _readUnsavedLate();
  QCoro::Task<void> _retryRead();
  // Writes the merge (with its mark), then removes the merged record;
  // retried until it is removed.
  QCoro::Task<void> _finishMerge();
  void _mergeEarlier(Lists loaded);
  void _dropDeletedEarlier(const std::set<QString> &stillStored);
  // Unavailable, once the run has a record of its own when it has nowhere
  // else to go.
  QCoro::Task<void> _unavailable();
  // Writes the merge (the run records marked), then removes the records
  // and their index; retried until they are gone.
  QCoro::Task<void> _finishRuns();
  void _save();
  // The members written after the lists; the marks take the write's number.
  ConversationsRecord::Members _extraMembers();
  // What changed since the last whole write, numbered as the next write.
  RecentChanges::Record _recentChanges(const std::optional<RecentChanges::Reply> &reply = std::nullopt);
  // The scheduled retry and the user's: the small record first (it may fit
  // where the whole one did not), then the whole one.
  void _retryWrite();
  void _written(ConversationSaver *saver, bool ok);

  // Every write and removal of the history's records, in the order asked.
  HistoryWriter *_writer;
  ConversationSaver *_saver;
  // The conversations of a run whose history could not be read.
  ConversationSaver *_unsavedSaver;
  // What changed since "conv_all" was last written, in a record of its own.
  RecentChanges *_recent;
  // This run's own record, when it could read neither of the others.
  ConversationSaver *_runSaver;
  UnsavedRunRecord _unsaved;
  RunRecords _runs;
  RetrySchedule _saveRetry;
  SaveState _saveState;
  bool _quitting = false;
  bool _replyStreaming = false;
  History _history = History::NotLoaded;
  bool _disposed = false;
  bool _saveDeferred = false; // a save was asked for before the history was read
  RetrySchedule _retry;
  RetrySchedule _openRetry; // the open conversation's id, after a failed read
  PendingTimer _saveTimer;
  // Changed by forget() and clear(): a read begun before ends untaken.
  quint64 _epoch = 0;
  bool _toldUnreadable = false;
  QString _keptAsideKey;
  std::vector<KeptAside> _keptAside;
  // Members of "conv_all" this build cannot take, written back as read.
  ConversationsRecord::Members _carried;
  HistoryMarks _marks;
  // The last write's number, over both records and every run.
  quint64 _sequence = 0;
  std::optional<QCoro::Task<StoredConversations>> _readingAhead;
  Lists _lists;
  std::optional<Conversation> _open;
};

} // namespace orvel
