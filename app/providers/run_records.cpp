#include "providers/run_records.h"

#include "core/json.h"
#include "providers/history_record.h"
#include "providers/providers_log.h"
#include "providers/record_aside.h"
#include "providers/whole_history_record.h"
#include "services/storage/enhanced_secure_storage.h"
#include "services/storage/storage_keys.h"

#include <QDateTime>

namespace orvel {

namespace keys = storage_keys;

namespace {

// The index when it can never be read, or is no list of keys.
constexpr const char *kUnreadableIndexPrefix = "conv_runs_unreadable_";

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

RunRecords::RunRecords(HistoryWriter &writer, ConversationSaver *saver, Timers &timers)
    : _writer(writer), _saver(saver), _retry(timers) {}

QCoro::Task<RecordRead<QStringList>> RunRecords::readIndex(StillWanted wanted) {
  using Read = RecordRead<QStringList>;
  const ReadResult<QString> stored = co_await EnhancedSecureStorage::getStringChecked(indexKey());
  if (!wanted()) co_return Read::failed();
  if (stored.isFailed() && stored.lasting) {
    std::optional<KeptAside> kept = co_await RecordAside::keepLost(indexKey(), QString::fromLatin1(kUnreadableIndexPrefix),
                                                                   KeptAside::What::RunIndexLost, wanted);
    if (!kept) co_return Read::failed();
    co_return Read::unreadable(std::move(*kept));
  }
  if (stored.isFailed()) {
    qCWarning(lcProviders).noquote() << "the run records' index unreadable, read again with the history:" << stored.error;
    co_return Read::failed();
  }
  if (!stored.hasValue()) co_return Read::absent();
  std::optional<QStringList> runs = indexOf(*stored.value);
  if (runs) co_return Read::of(std::move(*runs));
  // Kept as it was before this run lists anything anew.
  std::optional<KeptAside> kept =
      co_await RecordAside::keep(QString::fromLatin1(kUnreadableIndexPrefix), *stored.value, KeptAside::What::RunIndex);
  if (!kept || !wanted()) co_return Read::failed();
  co_return Read::unreadable(std::move(*kept));
}

QCoro::Task<RecordRead<RunRecords::Lists>> RunRecords::read(QStringList listed, QString own, QStringList merged,
                                                            StillWanted wanted) {
  using Read = RecordRead<Lists>;
  Read runs = Read::of(Lists());
  // What was kept aside before a later record failed stays told.
  const auto failed = [&runs] {
    runs.kind = Read::Kind::Failed;
    return std::move(runs);
  };
  for (const QString &run : listed) {
    // This run's own record holds only what the run holds; a merged one's
    // conversations are in "conv_all" (those deleted since stay deleted).
    if (run == own || merged.contains(run)) continue;
    StoredConversations read = co_await StoredConversations::read(run, /*withHash=*/false);
    if (!wanted()) co_return failed();
    const QString aside = run + QStringLiteral("_unreadable_");
    if (read.stored.isFailed() && read.stored.lasting) {
      std::optional<KeptAside> kept = co_await RecordAside::keepLost(run, aside, KeptAside::What::UnsavedLost, wanted);
      if (!kept) co_return failed();
      runs.keptAside.push_back(std::move(*kept));
      continue;
    }
    if (read.stored.isFailed()) {
      qCWarning(lcProviders).noquote() << "an earlier run's record unreadable, read again with the history:" << read.stored.error;
      co_return failed();
    }
    if (!read.stored.hasValue()) continue;
    if (!read.record || read.record->partly || !read.record->carried.empty()) {
      // Kept as it was before its removal.
      std::optional<KeptAside> kept = co_await RecordAside::keep(
          aside, *read.stored.value, read.record ? KeptAside::What::UnsavedPart : KeptAside::What::Unsaved);
      if (!kept || !wanted()) co_return failed();
      runs.keptAside.push_back(std::move(*kept));
    }
    // Listed in the order the runs began: the later run's first.
    if (read.record) runs.value.prependMissing(read.record->lists);
  }
  co_return runs;
}

QCoro::Task<RecordRead<bool>> RunRecords::list(StillWanted wanted) {
  RecordRead<bool> listing = RecordRead<bool>::failed();
  if (!_index) {
    RecordRead<QStringList> read = co_await readIndex(wanted);
    if (!wanted()) co_return listing;
    listing.keptAside = std::move(read.keptAside);
    if (read.isFailed()) co_return listing;
    _index = std::move(read.value);
  }
  if (_runKey.isEmpty())
    _runKey = QString::fromLatin1(keys::kRunRecordPrefix) +
              QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'"));
  QStringList listed = *_index;
  if (!listed.contains(_runKey)) listed << _runKey;
  const bool written = co_await _writer.put(indexKey(), indexText(listed));
  if (!wanted()) co_return listing;
  if (!written) {
    qCWarning(lcProviders) << "the run's conversations have nowhere to go: its record could not be listed";
    co_return listing;
  }
  _index = std::move(listed);
  _listed = true;
  _saver->setKey(_runKey);
  listing.kind = RecordRead<bool>::Kind::Value;
  listing.value = true;
  co_return listing;
}

bool RunRecords::save(const Lists &lists) {
  if (!_listed) return false;
  // Once begun, the run's own record holds the run until "conv_all" reads,
  // so that no older copy of it is ever merged over a later one.
  HistoryMarks name;
  name.record = _runKey;
  _saver->save(lists, {*name.member()});
  return true;
}

QCoro::Task<std::optional<RunRecords::Removal>> RunRecords::removeMerged(StillWanted wanted) {
  // A write of this run's record still running would land after its removal.
  co_await _saver->flush();
  if (!wanted()) co_return std::nullopt;
  QStringList left;
  for (const QString &run : _index.value_or(QStringList())) {
    const bool removed = co_await _writer.removed(run);
    if (!wanted()) co_return std::nullopt;
    if (!removed) left << run;
  }
  const bool listed = left.isEmpty() ? co_await _writer.removed(indexKey()) : co_await _writer.put(indexKey(), indexText(left));
  if (!wanted()) co_return std::nullopt;
  _runKey.clear();
  _listed = false;
  if (listed) _index = left;
  co_return Removal{left, listed};
}

void RunRecords::reset() {
  _retry.cancel();
  _retry.reset();
  _index.reset();
  _runKey.clear();
  _listed = false;
}

} // namespace orvel
