// ConversationStore: the run records. A run that can read neither
// "conv_all" nor "conv_unsaved" has nowhere to write without replacing a
// record that may still read, so it keeps its conversations under a key of
// its own ("conv_run_" + its UTC start), listed in "conv_runs" before any is
// written. The start that reads "conv_all" merges every listed record, marks
// them in the write that merges them, then removes them and their listing.
#include "providers/conversation_store.h"

#include "core/json.h"
#include "providers/providers_log.h"
#include "services/storage/enhanced_secure_storage.h"
#include "services/storage/storage_keys.h"

#include <QDateTime>
#include <QPointer>

namespace orvel {

namespace keys = storage_keys;

namespace {

// The index when it can never be read, or is no list of keys.
constexpr const char *kUnreadableRunIndexPrefix = "conv_runs_unreadable_";

QString indexKey() { return QString::fromLatin1(keys::kRunRecords); }

QString indexText(const QStringList &runs) {
  Json list = Json::array();
  for (const QString &run : runs) list.push_back(run.toStdString());
  return toJsonQString(list);
}

// The keys an index lists; none when it is not a list of run record keys.
std::optional<QStringList> indexOf(const QString &text) {
  const std::optional<Json> json = parseJson(text);
  if (!json || !json->is_array()) return std::nullopt;
  QStringList runs;
  for (const Json &item : *json) {
    if (!item.is_string()) return std::nullopt;
    const QString run = QString::fromStdString(item.get<std::string>());
    if (!run.startsWith(QLatin1String(keys::kRunRecordPrefix))) return std::nullopt;
    runs << run;
  }
  return runs;
}

} // namespace

QCoro::Task<void> ConversationStore::_unavailable() {
  QPointer<ConversationStore> self(this);
  const quint64 epoch = _epoch;
  if (!_unsavedRead && !_runListed) {
    co_await _listRun();
    if (!self || epoch != _epoch) co_return;
  }
  _readFailed();
}

QCoro::Task<std::optional<QStringList>> ConversationStore::_readRunIndex() {
  QPointer<ConversationStore> self(this);
  const quint64 epoch = _epoch;
  const ReadResult<QString> stored = co_await EnhancedSecureStorage::getStringChecked(indexKey());
  if (!self || epoch != _epoch) co_return std::nullopt;
  if (stored.isFailed() && stored.lasting) {
    const bool kept =
        co_await _keepLostAside(indexKey(), QString::fromLatin1(kUnreadableRunIndexPrefix), KeptAside::What::RunIndexLost);
    if (!self || epoch != _epoch || !kept) co_return std::nullopt;
    co_return QStringList();
  }
  if (stored.isFailed()) {
    qCWarning(lcProviders).noquote() << "the run records' index unreadable, read again with the history:" << stored.error;
    co_return std::nullopt;
  }
  if (!stored.hasValue()) co_return QStringList();
  std::optional<QStringList> runs = indexOf(*stored.value);
  if (runs) co_return runs;
  // Kept as it was before this run lists anything anew.
  const bool kept = co_await _keepAside(QString::fromLatin1(kUnreadableRunIndexPrefix), *stored.value, KeptAside::What::RunIndex);
  if (!self || epoch != _epoch || !kept) co_return std::nullopt;
  co_return QStringList();
}

QCoro::Task<bool> ConversationStore::_listRun() {
  QPointer<ConversationStore> self(this);
  const quint64 epoch = _epoch;
  if (!_runIndex) {
    std::optional<QStringList> read = co_await _readRunIndex();
    if (!self || epoch != _epoch) co_return false;
    _runIndex = std::move(read);
    if (!_runIndex) co_return false;
  }
  if (_runKey.isEmpty())
    _runKey = QString::fromLatin1(keys::kRunRecordPrefix) +
              QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'"));
  QStringList listed = *_runIndex;
  if (!listed.contains(_runKey)) listed << _runKey;
  const bool written = co_await EnhancedSecureStorage::setString(indexKey(), indexText(listed));
  if (!self || epoch != _epoch) co_return false;
  if (!written) {
    qCWarning(lcProviders) << "the run's conversations have nowhere to go: its "
                              "record could not be listed";
    co_return false;
  }
  _runIndex = std::move(listed);
  _runListed = true;
  _runSaver->setKey(_runKey);
  co_return true;
}

QCoro::Task<std::optional<ConversationStore::Lists>> ConversationStore::_readRuns(QStringList merged) {
  QPointer<ConversationStore> self(this);
  const quint64 epoch = _epoch;
  const QStringList listed = _runIndex.value_or(QStringList());
  Lists runs;
  for (const QString &run : listed) {
    // This run's own record holds only what the run holds; a merged one's
    // conversations are in "conv_all" (those deleted since stay deleted).
    if (run == _runKey || merged.contains(run)) continue;
    StoredRecord read = co_await _readStored(run, /*withHash=*/false);
    if (!self || epoch != _epoch) co_return std::nullopt;
    const QString aside = run + QStringLiteral("_unreadable_");
    if (read.stored.isFailed() && read.stored.lasting) {
      const bool kept = co_await _keepLostAside(run, aside, KeptAside::What::UnsavedLost);
      if (!self || epoch != _epoch || !kept) co_return std::nullopt;
      continue;
    }
    if (read.stored.isFailed()) {
      qCWarning(lcProviders).noquote() << "an earlier run's record unreadable, read again with the history:" << read.stored.error;
      co_return std::nullopt;
    }
    if (!read.stored.hasValue()) continue;
    if (!read.record || read.record->partly || !read.record->carried.empty()) {
      // Kept as it was before its removal.
      const bool kept =
          co_await _keepAside(aside, *read.stored.value, read.record ? KeptAside::What::UnsavedPart : KeptAside::What::Unsaved);
      if (!self || epoch != _epoch || !kept) co_return std::nullopt;
    }
    // Listed in the order the runs began: the later run's first.
    if (read.record) runs.prependMissing(read.record->lists);
  }
  co_return runs;
}

QCoro::Task<void> ConversationStore::_finishRuns() {
  QPointer<ConversationStore> self(this);
  const quint64 epoch = _epoch;
  const auto ended = [&] { return !self || epoch != _epoch || _history != History::Loaded; };
  const auto again = [this] {
    if (!_disposed) _runsRetry.schedule(this, [this] { _finishRuns(); });
  };
  const bool saved = co_await saveNow();
  if (ended()) co_return;
  if (!saved) {
    again();
    co_return;
  }
  // A write of this run's record still running would land after its removal.
  co_await _runSaver->flush();
  if (ended()) co_return;
  QStringList left;
  for (const QString &run : _runIndex.value_or(QStringList())) {
    const bool removed = co_await EnhancedSecureStorage::remove(run);
    if (ended()) co_return;
    if (!removed) left << run;
  }
  const bool listed = left.isEmpty() ? co_await EnhancedSecureStorage::remove(indexKey())
                                     : co_await EnhancedSecureStorage::setString(indexKey(), indexText(left));
  if (ended()) co_return;
  _runKey.clear();
  _runListed = false;
  // A record still stored stays marked: it is never merged twice.
  _marks.runs = left;
  if (listed) _runIndex = left;
  if (!listed || !left.isEmpty()) {
    qCWarning(lcProviders) << "merged run records stay; removed later";
    again();
    co_return;
  }
  _runsRetry.reset();
}

} // namespace orvel
