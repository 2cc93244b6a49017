#pragma once
// A cancel that reaches the work it was handed to.
//
// The owner of an operation keeps a CancelSource and hands its token to
// whatever does the work (an HTTP request, a timed task). cancel() runs the
// hooks registered on the token inline, once, in the order registered; a
// hook must not resume a coroutine inline (the HTTP client fails its
// request and aborts the reply from the event loop). A source made from a
// parent token is cancelled with its parent, so one stop reaches every
// nested limit. A default token is never cancelled.
//
//   CancelSource attempt(outerToken);
//   auto reply = co_await withTimeout(timers, client->send(request, attempt.token()), limit, text, attempt);
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace orvel {

namespace detail {
struct CancelState {
  bool cancelled = false;
  std::uint64_t nextId = 1;
  std::map<std::uint64_t, std::function<void()>> hooks;
};
} // namespace detail

// Keeps a hook registered; dropping it (or reset()) removes the hook.
class CancelHook {
public:
  CancelHook() = default;
  CancelHook(std::weak_ptr<detail::CancelState> state, std::uint64_t id) : _state(std::move(state)), _id(id) {}
  CancelHook(const CancelHook &) = delete;
  CancelHook &operator=(const CancelHook &) = delete;
  CancelHook(CancelHook &&other) noexcept : _state(std::move(other._state)), _id(std::exchange(other._id, 0)) {}
  CancelHook &operator=(CancelHook &&other) noexcept {
    if (this != &other) {
      reset();
      _state = std::move(other._state);
      _id = std::exchange(other._id, 0);
    }
    return *this;
  }
  ~CancelHook() { reset(); }

  void reset() {
    if (auto state = _state.lock(); state && _id) state->hooks.erase(_id);
    _state.reset();
    _id = 0;
  }

private:
  std::weak_ptr<detail::CancelState> _state;
  std::uint64_t _id = 0;
};

class CancelToken {
public:
  CancelToken() = default;
  explicit CancelToken(std::shared_ptr<detail::CancelState> state) : _state(std::move(state)) {}

  bool isCancelled() const { return _state && _state->cancelled; }
  bool canBeCancelled() const { return static_cast<bool>(_state); }

  // Runs fn when the token is cancelled, or at once when it already is.
  [[nodiscard]] CancelHook onCancel(std::function<void()> fn) const {
    if (!_state) return {};
    if (_state->cancelled) {
      fn();
      return {};
    }
    const std::uint64_t id = _state->nextId++;
    _state->hooks.emplace(id, std::move(fn));
    return CancelHook(_state, id);
  }

private:
  std::shared_ptr<detail::CancelState> _state;
};

class CancelSource {
public:
  CancelSource() : _state(std::make_shared<detail::CancelState>()) {}
  // Cancelled with parent (at once when parent already is).
  explicit CancelSource(const CancelToken &parent) : CancelSource() {
    std::weak_ptr<detail::CancelState> weak = _state;
    auto link = std::make_shared<CancelHook>();
    *link = parent.onCancel([weak]() {
      if (auto state = weak.lock()) cancelState(state);
    });
    _parentLink = std::move(link);
  }

  CancelToken token() const { return CancelToken(_state); }
  bool isCancelled() const { return _state->cancelled; }
  void cancel() { cancelState(_state); }

private:
  static void cancelState(const std::shared_ptr<detail::CancelState> &state) {
    if (state->cancelled) return;
    state->cancelled = true;
    // A hook may drop its own registration or others: take them first.
    auto hooks = std::move(state->hooks);
    state->hooks.clear();
    for (auto &[id, fn] : hooks) {
      if (fn) fn();
    }
  }

  std::shared_ptr<detail::CancelState> _state;
  // Copies of a source share its state and its link to the parent.
  std::shared_ptr<CancelHook> _parentLink;
};

} // namespace orvel
