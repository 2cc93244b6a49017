#pragma once
#include <functional>
#include <memory>

namespace orvel {

// A listener's handle on a stream. cancel() reaches the producer; it is
// idempotent and safe after the stream has ended.
class Subscription {
public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : _cancel(std::make_shared<std::function<void()>>(std::move(cancel))) {}

  void cancel() {
    if (!_cancel || !*_cancel) return;
    auto fn = std::move(*_cancel);
    *_cancel = nullptr;
    fn();
  }
  bool isActive() const { return _cancel && *_cancel; }
  // Drops the handle without cancelling (the stream runs to its end).
  void detach() { _cancel.reset(); }

private:
  std::shared_ptr<std::function<void()>> _cancel;
};

} // namespace orvel
