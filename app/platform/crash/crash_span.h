#pragma once
// A performance span handle. A transaction is the root span: finishing it
// sends it with its finished children. A default-constructed handle (what
// the reporter hands out while disabled or when the transaction was not
// sampled) does nothing at all.
#include "core/json.h"
#include "platform/crash/crash_event.h"
#include "platform/crash/span_status.h"

#include <functional>
#include <memory>
#include <optional>

namespace orvel {

class Clock;

namespace detail {
struct CrashSpanState;
}

class CrashSpan {
public:
  CrashSpan() = default;

  bool isRecording() const;
  CrashSpan startChild(const QString &op, const QString &description = {}) const;
  void setData(const QString &key, const Json &value) const;
  void setStatus(SpanStatus status) const;
  std::optional<SpanStatus> status() const;
  // Ends the span; later calls do nothing. A transaction is sent from here.
  void finish() const;
  void finish(SpanStatus status) const {
    setStatus(status);
    finish();
  }

  // A transaction that hands its finished record to send; it and its
  // children are timed on clock (which outlives them).
  static CrashSpan startTransaction(const QString &name, const QString &op, std::function<void(CrashEvent)> send,
                                    const Clock &clock);

private:
  explicit CrashSpan(std::shared_ptr<detail::CrashSpanState> state) : _state(std::move(state)) {}
  std::shared_ptr<detail::CrashSpanState> _state;
};

using CrashTransaction = CrashSpan;

} // namespace orvel
