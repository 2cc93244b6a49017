#pragma once
// Bounds a task by a limit on the installed Timers. When the limit passes
// first the caller gets a TimeoutException with `message`; the task itself
// runs on and its late result is dropped.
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
  std::coroutine_handle<> waiter;
  Timers::TimerId timer = 0;

  void finish() {
    done = true;
    if (timer) Timers::current().cancel(timer);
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
      if (state->done) co_return;
      state->value = true;
    } else {
      auto v = co_await std::move(task);
      if (state->done) co_return;
      state->value.emplace(std::move(v));
    }
  } catch (...) {
    if (state->done) co_return;
    state->error = std::current_exception();
  }
  state->finish();
}

} // namespace detail

template <class T>
QCoro::Task<T> withTimeout(QCoro::Task<T> task, std::chrono::milliseconds limit, QString message) {
  auto state = std::make_shared<detail::TimeoutState<T>>();
  detail::runInto<T>(std::move(task), state);
  if (!state->done) {
    state->timer = Timers::current().start(limit, [state, message]() {
      if (state->done) return;
      state->timer = 0;
      state->error = std::make_exception_ptr(TimeoutException(message));
      state->finish();
    });
    detail::TimeoutWait<T> wait(state);
    co_await wait;
  }
  if (state->error) std::rethrow_exception(state->error);
  if constexpr (!std::is_void_v<T>) co_return std::move(*state->value);
}

} // namespace orvel
