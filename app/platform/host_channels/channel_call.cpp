/*
 * Turns the callback-style channel call into an awaitable task. The reply callback stores the
 * response in a shared PendingAnswer and resumes the coroutine waiting in it, if there is one.
 */
#include "platform/host_channels/channel_call.h"

#include <coroutine>
#include <optional>

namespace orvel {

namespace {

struct PendingAnswer {
  std::optional<MethodResponse> response;
  std::coroutine_handle<> waiter;
};

class AnswerWait {
public:
  explicit AnswerWait(std::shared_ptr<PendingAnswer> pending) : _pending(std::move(pending)) {}
  // When the answer is already stored, the coroutine never suspends. Otherwise it records its
  // handle so the callback can resume it.
  bool await_ready() const noexcept { return _pending->response.has_value(); }
  void await_suspend(std::coroutine_handle<> handle) noexcept { _pending->waiter = handle; }
  MethodResponse await_resume() const { return *_pending->response; }

private:
  std::shared_ptr<PendingAnswer> _pending;
};

} // namespace

QCoro::Task<MethodResponse> callMethod(std::shared_ptr<MethodChannel> channel, QString method, MethodValue arguments) {
  auto pending = std::make_shared<PendingAnswer>();
  // Answers always come from the event loop, after this has suspended.
  channel->invokeMethod(method, arguments, [pending](const MethodResponse &response) {
    pending->response = response;
    // The handle is cleared before resuming, so a later answer only overwrites the response and
    // cannot resume the coroutine twice.
    if (auto waiter = std::exchange(pending->waiter, nullptr)) waiter.resume();
  });
  AnswerWait wait(pending);
  const MethodResponse response = co_await wait;
  co_return response;
}

} // namespace orvel
