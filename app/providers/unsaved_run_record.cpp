#include "providers/unsaved_run_record.h"

#include "providers/providers_log.h"
#include "providers/record_aside.h"
#include "providers/whole_history_record.h"
#include "services/storage/enhanced_secure_storage.h"
#include "services/storage/storage_keys.h"

#include <QUuid>

#include <algorithm>

namespace orvel {

namespace {

QString recordKey() { return QString::fromLatin1(storage_keys::kUnsavedConversations); }

// An earlier run's record that could not be read whole.
constexpr const char *kUnreadablePrefix = "conv_unsaved_unreadable_";

} // namespace

UnsavedRunRecord::UnsavedRunRecord(HistoryWriter &writer, ConversationSaver *saver, Timers &timers)
    : _writer(writer), _saver(saver), _retry(timers) {
  _saver->setKey(recordKey());
}

QCoro::Task<RecordRead<UnsavedRunRecord::Earlier>> UnsavedRunRecord::read(StillWanted wanted) {
  using Read = RecordRead<Earlier>;
  StoredConversations read = co_await StoredConversations::read(recordKey(), /*withHash=*/true);
  if (!wanted()) co_return Read::failed();
  if (read.stored.isFailed() && read.stored.lasting) {
    // Never to be read: what is left is kept aside and the run starts the
    // record anew.
    std::optional<KeptAside> kept =
        co_await RecordAside::keepLost(recordKey(), QString::fromLatin1(kUnreadablePrefix), KeptAside::What::UnsavedLost, wanted);
    if (!kept) co_return Read::failed();
    co_return Read::unreadable(std::move(*kept));
  }
  if (read.stored.isFailed()) {
    qCWarning(lcProviders).noquote() << "an earlier run's conversations unreadable, kept unwritten:" << read.stored.error;
    co_return Read::failed();
  }
  if (!read.stored.hasValue()) co_return Read::absent();
  Earlier earlier;
  earlier.present = true;
  earlier.name = read.record && !read.record->marks.record.isEmpty() ? read.record->marks.record : read.hash;
  if (read.record) earlier.lists = std::move(read.record->lists);
  // What does not read (in whole or in part, or members this build cannot
  // take) is kept as it was before this run writes the record anew.
  if (read.record && !read.record->partly && read.record->carried.empty()) co_return Read::of(std::move(earlier));
  std::optional<KeptAside> kept =
      co_await RecordAside::keep(QString::fromLatin1(kUnreadablePrefix), *read.stored.value,
                                 read.record ? KeptAside::What::UnsavedPart : KeptAside::What::Unsaved);
  if (!kept || !wanted()) co_return Read::failed();
  co_return Read::unreadable(std::move(*kept), std::move(earlier));
}

void UnsavedRunRecord::take(const RecordRead<Earlier> &read) {
  _read = true;
  _present = read.value.present;
  if (!read.value.name.isEmpty()) _names = {read.value.name};
  _earlierIds.merge(read.value.lists.ids());
}

bool UnsavedRunRecord::mergedInto(const HistoryMarks &marks) const {
  return std::any_of(_names.begin(), _names.end(), [&](const QString &name) { return marks.unsaved.contains(name); });
}

bool UnsavedRunRecord::save(const Lists &lists) {
  if (!_read) return false;
  if (!lists.holdsAny() && !_present) return false;
  _present = true;
  // Named, so that once merged the history says so of it.
  if (_runName.isEmpty()) {
    _runName = QUuid::createUuid().toString(QUuid::Id128);
    _names << _runName;
  }
  HistoryMarks name;
  name.record = _runName;
  _saver->save(lists, {*name.member()});
  return true;
}

QCoro::Task<bool> UnsavedRunRecord::remove() { return _writer.removed(recordKey()); }

void UnsavedRunRecord::gone() {
  _retry.reset();
  _present = false;
  _names.clear();
  _runName.clear();
  _earlierIds.clear();
}

void UnsavedRunRecord::reset() {
  _retry.cancel();
  _retry.reset();
  _read = false;
  _present = false;
  _names.clear();
  _runName.clear();
  _earlierIds.clear();
}

} // namespace orvel
