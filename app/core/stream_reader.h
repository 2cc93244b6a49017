#pragma once
// Reads a stream from a coroutine: `while (auto v = co_await reader.next())`.
//
// Destroying the reader cancels its subscription and ends a pending next()
// as done: it answers none from the event loop, as after cancel(). The
// coroutine that was waiting must not touch the reader again: an owner that
// destroys a reader others may be waiting on tells them so by other means.
#include "core/stream.h"

#include <QCoro/QCoroTask>

#include <coroutine>

namespace orvel {

template <class T> class StreamReader {
public:
  explicit StreamReader(const Stream<T> &stream) : _state(std::make_shared<State>()) {
    std::weak_ptr<State> weak = _state;
    _state->subscription = stream.listen(
        [weak](const T &v) {
          deliver(weak, {StreamEvent<T>::Kind::Data, v, nullptr});
        },
        [weak](std::exception_ptr e) {
          deliver(weak, {StreamEvent<T>::Kind::Error, std::nullopt, e});
        },
        [weak]() {
          deliver(weak, {StreamEvent<T>::Kind::Done, std::nullopt, nullptr});
        });
  }
  StreamReader(const StreamReader &) = delete;
  StreamReader &operator=(const StreamReader &) = delete;
  ~StreamReader() { cancel(); }

  // The next value; none when the stream is done or the reader cancelled.
  // An error event is thrown here; reading may go on after it.
  QCoro::Task<std::optional<T>> next() {
    auto state = _state;
    if (state->events.empty() && !state->finished) co_await Wait{state};
    if (state->events.empty()) co_return std::nullopt;
    StreamEvent<T> event = std::move(state->events.front());
    state->events.pop_front();
    switch (event.kind) {
    case StreamEvent<T>::Kind::Data: co_return std::move(event.value);
    case StreamEvent<T>::Kind::Error: std::rethrow_exception(event.error);
    case StreamEvent<T>::Kind::Done: state->finished = true; co_return std::nullopt;
    }
    co_return std::nullopt;
  }

  // Stops reading: the producer is told, and a pending next() answers none
  // from the event loop.
  void cancel() {
    _state->subscription.cancel();
    _state->finished = true;
    _state->events.clear();
    if (_state->waiter) {
      auto state = _state;
      postToEventLoop([state]() { resumeWaiter(state); });
    }
  }

  bool isFinished() const { return _state->finished && _state->events.empty(); }

private:
  struct State {
    std::deque<StreamEvent<T>> events;
    std::coroutine_handle<> waiter;
    bool finished = false;
    Subscription subscription;
  };

  struct Wait {
    std::shared_ptr<State> state;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiter = handle; }
    void await_resume() const noexcept {}
  };

  static void resumeWaiter(const std::shared_ptr<State> &state) {
    if (auto handle = state->waiter) {
      state->waiter = nullptr;
      handle.resume();
    }
  }

  static void deliver(const std::weak_ptr<State> &weak, StreamEvent<T> event) {
    auto state = weak.lock();
    if (!state || state->finished) return;
    if (event.kind == StreamEvent<T>::Kind::Done) state->finished = true;
    state->events.push_back(std::move(event));
    resumeWaiter(state);
  }

  std::shared_ptr<State> _state;
};

} // namespace orvel
