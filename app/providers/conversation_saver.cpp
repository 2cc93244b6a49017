#include "providers/conversation_saver.h"

#include "core/clock.h"
#include "providers/conversations_text.h"
#include "providers/providers_log.h"
#include "services/storage/enhanced_secure_storage.h"
#include "services/storage/storage_keys.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <QtConcurrent/QtConcurrentRun>

namespace orvel {

ConversationSaver::ConversationSaver(QObject *parent)
    : QObject(parent), _key(QString::fromLatin1(storage_keys::kAllConversations)) {
  setEncodeThreads(QThread::idealThreadCount() - 1);
  _pool.setThreadPriority(QThread::LowPriority);
}

void ConversationSaver::setEncodeThreads(int threads) { _pool.setMaxThreadCount(std::max(1, threads)); }

ConversationSaver::~ConversationSaver() { _pool.waitForDone(); }

void ConversationSaver::save(Lists snapshot, ConversationsRecord::Members extra) {
  _pending = std::move(snapshot);
  _pendingExtra = std::move(extra);
  if (!_running) _run();
}

QCoro::Task<bool> ConversationSaver::flush() {
  QPointer<ConversationSaver> self(this);
  while (self && _running) co_await qCoro(this, &ConversationSaver::idle);
  const bool ok = self ? _lastOk : false;
  co_return ok;
}

QCoro::Task<void> ConversationSaver::_run() {
  _running = true;
  QPointer<ConversationSaver> self(this);
  while (_pending) {
    Lists lists = std::move(*_pending);
    ConversationsRecord::Members extra = std::exchange(_pendingExtra, {});
    _pending.reset();
    Lists snapshot = lists; // shared: kept as what the store holds once written
    // The installed clock: virtual time in tests.
    const qint64 began = currentClock().monotonicMillis();
    // The snapshot's strings are shared with the loop's copies; reading
    // them on a worker is safe, the loop detaches before it changes one.
    QString text = co_await QtConcurrent::run(&_pool, [lists = std::move(lists), extra = std::move(extra), pool = &_pool]() {
      return ConversationsText::encodeText(lists, pool, extra);
    });
    if (!self) co_return;
    const std::optional<WriteFailure> failure = co_await EnhancedSecureStorage::setStringChecked(_key, std::move(text));
    if (!self) co_return;
    const bool ok = !failure.has_value();
    _lastOk = ok;
    _lastWriteMillis = currentClock().monotonicMillis() - began;
    ++_writes;
    if (ok) {
      _state = SaveState();
      _written = std::move(snapshot);
    } else {
      _state = SaveState::of(*failure);
      qCWarning(lcProviders) << "conversations not saved; the stored record is unchanged";
    }
    emit written(ok);
  }
  _running = false;
  emit idle();
}

} // namespace orvel
