#pragma once
// Bounds a task by a limit on the given (or the installed) Timers. When the limit passes
// first, `owner` is cancelled, which stops the task's work (its request is
// aborted on the wire), and the caller gets a TimeoutException with
// `message`; whatever the stopped task still ends with is dropped. Build the
// task with owner's token:
//
//   CancelSource attempt(cancel);
//   co_await withTimeout(timers, client->send(request, attempt.token()), limit, text, attempt);
//
// Owners pass the Timers they were given first (virtual in their tests);
// sleepFor(timers, delay) is the plain wait on them. The forms without
// timers run on the installed ones.
#include "core/cancel_token.h"
#include "core/errors.h"
#include "core/timers.h"

#include <QCoro/QCoroTask>

#include <coroutine>
#include <memory>
#include <optional>

namespace orvel {

namespace detail {

template <class T> struct TimeoutState {
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
  std::exception_ptr error;
  bool done = false;
  bool timedOut = false;
  std::coroutine_handle<> waiter;
  Timers *timers = nullptr;
  Timers::TimerId timer = 0;

  void finish() {
    done = true;
    if (timer) timers->cancel(timer);
    timer = 0;
    if (auto h = waiter) {
      waiter = nullptr;
      h.resume();
    }
  }
};

template <class T> class TimeoutWait {
public:
  explicit TimeoutWait(std::shared_ptr<TimeoutState<T>> state) : _state(std::move(state)) {}
  bool await_ready() const noexcept { return _state->done; }
  void await_suspend(std::coroutine_handle<> h) noexcept { _state->waiter = h; }
  void await_resume() const noexcept {}

private:
  std::shared_ptr<TimeoutState<T>> _state;
};

template <class T> QCoro::Task<void> runInto(QCoro::Task<T> task, std::shared_ptr<TimeoutState<T>> state) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      if (state->done || state->timedOut) co_return;
      state->value = true;
    } else {
      auto v = co_await std::move(task);
      if (state->done || state->timedOut) co_return;
      state->value.emplace(std::move(v));
    }
  } catch (...) {
    if (state->done || state->timedOut) co_return;
    state->error = std::current_exception();
  }
  state->finish();
}

} // namespace detail

template <class T>
QCoro::Task<T> withTimeout(Timers &timers, QCoro::Task<T> task, std::chrono::milliseconds limit, QString message,
                           CancelSource owner) {
  auto state = std::make_shared<detail::TimeoutState<T>>();
  state->timers = &timers;
  detail::runInto<T>(std::move(task), state);
  if (!state->done) {
    state->timer = timers.start(limit, [state, message, owner]() mutable {
      if (state->done) return;
      state->timer = 0;
      state->error = std::make_exception_ptr(TimeoutException(message));
      // The stopped task's own failure is not the answer.
      state->timedOut = true;
      owner.cancel();
      state->finish();
    });
    detail::TimeoutWait<T> wait(state);
    co_await wait;
  }
  if (state->error) std::rethrow_exception(state->error);
  if constexpr (!std::is_void_v<T>) co_return std::move(*state->value);
}

template <class T>
QCoro::Task<T> withTimeout(QCoro::Task<T> task, std::chrono::milliseconds limit, QString message, CancelSource owner) {
  return withTimeout<T>(Timers::current(), std::move(task), limit, std::move(message), std::move(owner));
}

} // namespace orvel
