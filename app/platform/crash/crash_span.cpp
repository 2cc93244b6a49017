/*
 * Builds transaction trees. startTransaction makes a root span that owns a shared transaction
 * state, and startChild adds spans that point at it weakly and are listed in it. Setters act only
 * while a span is recording. Finishing the root collects the finished children into one
 * transaction event and hands it to the send callback; finishing a child only stamps its end time.
 */
#include "platform/crash/crash_span.h"

#include "core/clock.h"

#include <QUuid>

namespace orvel {

namespace {
// A span id is the first 16 hex digits of a fresh UUID; a trace id uses all 32.
QString newSpanId() { return QUuid::createUuid().toString(QUuid::Id128).left(16); }
QString newTraceId() { return QUuid::createUuid().toString(QUuid::Id128); }
} // namespace

namespace detail {

struct CrashTransactionState {
  const Clock *clock = nullptr;
  QString name;
  QString traceId;
  std::function<void(CrashEvent)> send;
  std::vector<std::shared_ptr<CrashSpanState>> children;
};

struct CrashSpanState {
  // The root owns its transaction; children only point at it, so dropping
  // an unfinished transaction frees everything and sends nothing.
  std::shared_ptr<CrashTransactionState> owned;
  std::weak_ptr<CrashTransactionState> transaction;
  CrashSpanRecord record;
  bool finished = false;

  bool isRoot() const { return static_cast<bool>(owned); }
};

} // namespace detail

CrashSpan CrashSpan::startTransaction(const QString &name, const QString &op, std::function<void(CrashEvent)> send,
                                      const Clock &clock) {
  auto transaction = std::make_shared<detail::CrashTransactionState>();
  transaction->clock = &clock;
  transaction->name = name;
  transaction->traceId = newTraceId();
  transaction->send = std::move(send);
  auto root = std::make_shared<detail::CrashSpanState>();
  root->owned = transaction;
  root->transaction = transaction;
  root->record.spanId = newSpanId();
  root->record.op = op;
  root->record.startMicros = clock.wallMicros();
  return CrashSpan(root);
}

// False for a default handle, for a finished span, and for a child whose root was finished or
// dropped, since releasing the root expires the weak pointer.
bool CrashSpan::isRecording() const { return _state && !_state->finished && !_state->transaction.expired(); }

CrashSpan CrashSpan::startChild(const QString &op, const QString &description) const {
  if (!isRecording()) return CrashSpan();
  auto transaction = _state->transaction.lock();
  auto child = std::make_shared<detail::CrashSpanState>();
  // A child holds the transaction only weakly. The list keeps the child's state alive, so its
  // record is still seen at finish even if its handle was dropped.
  child->transaction = transaction;
  child->record.spanId = newSpanId();
  child->record.parentSpanId = _state->record.spanId;
  child->record.op = op;
  child->record.description = description;
  child->record.startMicros = transaction->clock->wallMicros();
  transaction->children.push_back(child);
  return CrashSpan(child);
}

void CrashSpan::setData(const QString &key, const Json &value) const {
  if (!isRecording()) return;
  _state->record.data[key.toStdString()] = value;
}

void CrashSpan::setStatus(SpanStatus status) const {
  if (!isRecording()) return;
  _state->record.status = status;
}

std::optional<SpanStatus> CrashSpan::status() const { return _state ? _state->record.status : std::nullopt; }

void CrashSpan::finish() const {
  if (!isRecording()) return;
  _state->finished = true;
  _state->record.endMicros = _state->transaction.lock()->clock->wallMicros();
  // A child only records its end; it is sent with the root's event, but only if it finished first.
  if (!_state->isRoot()) return;

  auto transaction = _state->owned;
  CrashEvent event;
  event.kind = CrashEvent::Kind::Transaction;
  event.eventId = QUuid::createUuid().toString(QUuid::Id128);
  event.timestampMicros = _state->record.endMicros;
  event.startTimestampMicros = _state->record.startMicros;
  event.transaction = transaction->name;
  event.op = _state->record.op;
  event.traceId = transaction->traceId;
  event.spanId = _state->record.spanId;
  event.status = _state->record.status;
  event.traceData = _state->record.data;
  // Spans still running when their transaction ends are left out.
  for (const auto &child : transaction->children)
    if (child->finished) event.spans.push_back(child->record);
  // Children are cleared, send is moved out and owned is reset before the call, so the state is
  // released when finish returns and every child stops recording.
  transaction->children.clear();
  auto send = std::move(transaction->send);
  _state->owned.reset();
  if (send) send(std::move(event));
}

} // namespace orvel
