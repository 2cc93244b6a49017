/*
 * Reads a stored conversations record, decodes it on a worker thread, and turns the outcome into a
 * RecordRead. A record that reads whole is taken, a missing key reads as absent, and a passing
 * store failure reads as failed. A lasting failure, a text that does not decode and a record that
 * reads only in part are first kept aside through RecordAside. StoredConversations::read gathers
 * the raw text and its decoding, and WholeHistoryRecord::take judges that result.
 */
#include "providers/whole_history_record.h"

#include "providers/conversations_text.h"
#include "providers/providers_log.h"
#include "providers/record_aside.h"
#include "services/storage/enhanced_secure_storage.h"
#include "services/storage/storage_keys.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace orvel {

namespace keys = storage_keys;

namespace {

struct Decoded {
  std::optional<HistoryRecord> record;
  QString hash;
};

// Decodes a conversations record off the event loop (tens of megabytes).
QCoro::Task<Decoded> decodeOffLoop(QString text, bool withHash) {
  // The text is moved into the worker's lambda, so decoding and hashing run off the event loop
  // while the coroutine waits on the returned future.
  co_return co_await QtConcurrent::run([text = std::move(text), withHash]() {
    Decoded decoded;
    // A text that does not decode leaves record empty, but the hash is still computed when asked
    // for.
    if (std::optional<ConversationsRecord::Entries> entries = ConversationsText::decode(text))
      decoded.record = HistoryRecord::of(std::move(*entries));
    if (withHash) decoded.hash = HistoryRecord::hashOf(text);
    return decoded;
  });
}

} // namespace

QCoro::Task<StoredConversations> StoredConversations::read(QString key, bool withHash) {
  StoredConversations read;
  read.stored = co_await EnhancedSecureStorage::getStringChecked(std::move(key));
  // Decoding runs only when the store returned a value; a failed or absent read comes back with no
  // record and a blank hash.
  if (read.stored.hasValue()) {
    Decoded decoded = co_await decodeOffLoop(*read.stored.value, withHash);
    read.record = std::move(decoded.record);
    read.hash = std::move(decoded.hash);
  }
  co_return read;
}

QCoro::Task<StoredConversations> WholeHistoryRecord::readText() {
  co_return co_await StoredConversations::read(QString::fromLatin1(keys::kAllConversations), /*withHash=*/false);
}

QCoro::Task<RecordRead<HistoryRecord>> WholeHistoryRecord::take(StoredConversations read, StillWanted wanted) {
  using Read = RecordRead<HistoryRecord>;
  const ReadResult<QString> &stored = read.stored;
  if (stored.isFailed() && stored.lasting) {
    // No retry mends it: what is left is kept aside and a new history starts.
    qCWarning(lcProviders).noquote() << "conversations can never be read:" << stored.error;
    std::optional<KeptAside> kept = co_await RecordAside::keepLost(QString::fromLatin1(keys::kAllConversations),
                                                                   QString::fromLatin1(keys::kUnreadableConversationsPrefix),
                                                                   KeptAside::What::HistoryLost, wanted);
    if (!kept) co_return Read::failed();
    co_return Read::unreadable(std::move(*kept));
  }
  if (stored.isFailed()) {
    qCWarning(lcProviders).noquote() << "conversations unreadable, kept unwritten:" << stored.error;
    co_return Read::failed();
  }
  if (!stored.hasValue()) co_return Read::absent();
  // Only a record that decoded and read fully is returned as is; any other stored value falls
  // through to be kept aside.
  if (read.record && !read.record->partly) co_return Read::of(std::move(*read.record));
  // Kept aside before anything replaces it; until then it stays unread.
  std::optional<KeptAside> kept =
      co_await RecordAside::keep(QString::fromLatin1(keys::kUnreadableConversationsPrefix), *stored.value,
                                 read.record ? KeptAside::What::HistoryPart : KeptAside::What::History);
  // A keep-aside that failed, or a caller that no longer wants the read, reports failure, so the
  // stored text stays unread.
  if (!kept || !wanted()) co_return Read::failed();
  co_return Read::unreadable(std::move(*kept), read.record ? std::move(*read.record) : HistoryRecord());
}

} // namespace orvel
