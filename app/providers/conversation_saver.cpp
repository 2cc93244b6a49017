/*
 * Encodes conversation snapshots off the event loop and passes them to the shared HistoryWriter
 * under one key, counting its own pending writes in _outstanding. save() gives the writer an
 * encode step that runs on _pool and a callback that reaches _done only while the saver still
 * exists. _done records the outcome of writes that were not replaced, and once the count reaches
 * zero _becomeIdle clears _running and emits idle, which flush() waits for.
 */
#include "providers/conversation_saver.h"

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

ConversationSaver::ConversationSaver(HistoryWriter &writer, QObject *parent)
    : QObject(parent), _writer(writer), _key(QString::fromLatin1(storage_keys::kAllConversations)) {
  // On an eight-core machine this allows 7 encode threads; on a single core it asks for 0, which
  // setEncodeThreads raises to 1.
  setEncodeThreads(QThread::idealThreadCount() - 1);
  _pool.setThreadPriority(QThread::LowPriority);
}

void ConversationSaver::setEncodeThreads(int threads) { _pool.setMaxThreadCount(std::max(1, threads)); }

ConversationSaver::~ConversationSaver() { _pool.waitForDone(); }

QCoro::Task<QString> ConversationSaver::_encode(QThreadPool *pool, Lists lists, ConversationsRecord::Members extra) {
  // The snapshot's strings are shared with the loop's copies; reading
  // them on a worker is safe, the loop detaches before it changes one.
  co_return co_await QtConcurrent::run(pool, [lists = std::move(lists), extra = std::move(extra), pool]() {
    return ConversationsText::encodeText(lists, pool, extra);
  });
}

void ConversationSaver::save(Lists snapshot, ConversationsRecord::Members extra) {
  _running = true;
  ++_outstanding;
  QPointer<ConversationSaver> self(this);
  // The pool lives while the write is asked for: a busy saver outlives the store.
  _writer.write(
      _key, [lists = snapshot, extra = std::move(extra), pool = &_pool] { return _encode(pool, lists, extra); },
      // shared: kept as what the store holds once written
      [self, snapshot = std::move(snapshot)](const HistoryWriter::Outcome &outcome) {
        // The QPointer drops outcomes that arrive after the saver was destroyed.
        if (self) self->_done(outcome, snapshot);
      });
}

QCoro::Task<bool> ConversationSaver::flush() {
  QPointer<ConversationSaver> self(this);
  while (self && _running) co_await qCoro(this, &ConversationSaver::idle);
  // The loop rechecks _running after each idle, since a save made before this coroutine resumes
  // sets it again.
  const bool ok = self ? _lastOk : false;
  co_return ok;
}

void ConversationSaver::_done(const HistoryWriter::Outcome &outcome, Lists snapshot) {
  --_outstanding;
  // A replaced write stored nothing, so only the count and idleness change and the last outcome
  // stays.
  if (outcome.replaced) {
    if (_outstanding == 0) _becomeIdle();
    return;
  }
  // Guards the idle step, since a slot on written may delete this saver.
  QPointer<ConversationSaver> self(this);
  _lastOk = outcome.ok;
  _lastWriteMillis = outcome.millis;
  ++_writes;
  if (outcome.ok) {
    _state = SaveState();
    _written = std::move(snapshot);
  } else {
    _state = SaveState::of(outcome.failure.value_or(WriteFailure()));
    qCWarning(lcProviders) << "conversations not saved; the stored record is unchanged";
  }
  emit written(outcome.ok);
  if (self && _outstanding == 0) _becomeIdle();
}

void ConversationSaver::_becomeIdle() {
  _running = false;
  emit idle();
}

} // namespace orvel
