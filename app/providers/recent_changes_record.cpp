#include "providers/recent_changes_record.h"

#include "providers/providers_log.h"
#include "providers/record_aside.h"
#include "services/storage/enhanced_secure_storage.h"
#include "services/storage/storage_keys.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace orvel {

namespace {

QString recordKey() { return QString::fromLatin1(storage_keys::kRecentConversations); }

// A record of changes that did not decode or can never be read.
constexpr const char *kUnreadablePrefix = "conv_recent_unreadable_";

} // namespace

QCoro::Task<RecordRead<RecentChangesRecord::Stored>> RecentChangesRecord::read(StillWanted wanted) {
  using Read = RecordRead<Stored>;
  const ReadResult<QString> stored = co_await EnhancedSecureStorage::getStringChecked(recordKey());
  if (!wanted()) co_return Read::failed();
  if (stored.isFailed() && stored.lasting) {
    // Never to be read: what is left is kept aside, once, and the history goes on without it.
    std::optional<KeptAside> kept =
        co_await RecordAside::keepLost(recordKey(), QString::fromLatin1(kUnreadablePrefix), KeptAside::What::RecentLost, wanted);
    if (!kept) co_return Read::failed();
    co_return Read::unreadable(std::move(*kept));
  }
  if (stored.isFailed()) {
    // It may read next time: the history waits for it, and nothing writes over it meanwhile.
    qCWarning(lcProviders).noquote() << "recent conversations unreadable, read again with the history:" << stored.error;
    co_return Read::failed();
  }
  if (!stored.hasValue()) co_return Read::absent();
  Stored read;
  read.stored = true;
  read.record = co_await QtConcurrent::run([text = *stored.value]() { return RecentChanges::decode(text); });
  if (!wanted()) co_return Read::failed();
  if (read.record) co_return Read::of(std::move(read));
  // Cut or not JSON: kept as it was before anything replaces it.
  std::optional<KeptAside> kept =
      co_await RecordAside::keep(QString::fromLatin1(kUnreadablePrefix), *stored.value, KeptAside::What::Recent);
  if (!kept || !wanted()) co_return Read::failed();
  co_return Read::unreadable(std::move(*kept), std::move(read));
}

} // namespace orvel
