#pragma once
// Asynchronous sequences of events: data, errors and one final done.
//
// A Stream is a handle on a StreamController. Streams made with lazy() start
// their work when listened to. A single-subscription stream takes one
// listener and buffers what is added before it arrives; a broadcast stream
// takes any number and drops events nobody listens to. Events always reach
// listeners from the event loop, never inline inside add, close or cancel,
// so a producer that stops may return before its consumer resumes.
#include "core/errors.h"
#include "core/event_loop.h"
#include "core/subscription.h"

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvel {

template <class T> class Stream;

template <class T> struct StreamEvent {
  enum class Kind { Data, Error, Done };
  Kind kind;
  std::optional<T> value;
  std::exception_ptr error;
};

template <class T> class StreamController : public std::enable_shared_from_this<StreamController<T>> {
public:
  using OnData = std::function<void(const T &)>;
  using OnError = std::function<void(std::exception_ptr)>;
  using OnDone = std::function<void()>;

  static std::shared_ptr<StreamController> create(bool broadcast = false) {
    return std::shared_ptr<StreamController>(new StreamController(broadcast));
  }

  Stream<T> stream() { return Stream<T>(this->shared_from_this()); }

  void add(T value) { _push({StreamEvent<T>::Kind::Data, std::move(value), nullptr}); }
  void addError(std::exception_ptr error) { _push({StreamEvent<T>::Kind::Error, std::nullopt, std::move(error)}); }
  template <class E> void addError(E error) { addError(std::make_exception_ptr(std::move(error))); }
  // Ends the stream; later add/addError/close do nothing.
  void close() {
    if (_closed) return;
    _push({StreamEvent<T>::Kind::Done, std::nullopt, nullptr});
    _closed = true;
  }

  bool isClosed() const { return _closed; }
  bool isBroadcast() const { return _broadcast; }
  bool hasListener() const { return !_listeners.empty(); }
  // A single-subscription stream whose listener cancelled: producers stop.
  bool isCancelled() const { return _cancelled; }

  // Called inline when the (first) listener arrives and when the (last) leaves.
  void setOnListen(std::function<void()> fn) { _onListen = std::move(fn); }
  void setOnCancel(std::function<void()> fn) { _onCancel = std::move(fn); }

  Subscription listen(OnData onData, OnError onError, OnDone onDone) {
    if (!_broadcast && (_listened)) throw StateError(QStringLiteral("Stream has already been listened to."));
    _listened = true;
    auto listener = std::make_shared<Listener>();
    listener->onData = std::move(onData);
    listener->onError = std::move(onError);
    listener->onDone = std::move(onDone);
    const bool first = _listeners.empty();
    _listeners.push_back(listener);
    if (_broadcast && _closed) {
      listener->pending.push_back({StreamEvent<T>::Kind::Done, std::nullopt, nullptr});
      _schedule(listener);
    }
    if (!_broadcast && !_buffer.empty()) {
      listener->pending = std::move(_buffer);
      _buffer.clear();
      _schedule(listener);
    }
    auto self = this->shared_from_this();
    std::weak_ptr<Listener> weak = listener;
    Subscription subscription([self, weak]() {
      if (auto l = weak.lock()) self->_cancel(l);
    });
    if (first && _onListen) {
      auto onListen = _onListen;
      if (!_broadcast) _onListen = nullptr;
      onListen();
    }
    return subscription;
  }

private:
  struct Listener {
    OnData onData;
    OnError onError;
    OnDone onDone;
    std::deque<StreamEvent<T>> pending;
    bool flushScheduled = false;
    bool active = true;
    int running = 0; // callbacks of this listener now on the stack
  };

  explicit StreamController(bool broadcast) : _broadcast(broadcast) {}

  void _push(StreamEvent<T> event) {
    if (_closed) return;
    if (_listeners.empty()) {
      if (!_broadcast && !_cancelled) _buffer.push_back(std::move(event));
      return;
    }
    for (std::size_t i = 0; i < _listeners.size(); ++i) {
      auto &listener = _listeners[i];
      if (i + 1 == _listeners.size()) listener->pending.push_back(std::move(event));
      else listener->pending.push_back(event);
      _schedule(listener);
    }
  }

  void _schedule(const std::shared_ptr<Listener> &listener) {
    if (listener->flushScheduled) return;
    listener->flushScheduled = true;
    auto self = this->shared_from_this();
    postToEventLoop([self, listener]() { self->_flush(listener); });
  }

  void _flush(const std::shared_ptr<Listener> &listener) {
    listener->flushScheduled = false;
    while (listener->active && !listener->pending.empty()) {
      StreamEvent<T> event = std::move(listener->pending.front());
      listener->pending.pop_front();
      switch (event.kind) {
      case StreamEvent<T>::Kind::Data:
        if (listener->onData) _run(listener, listener->onData, *event.value);
        break;
      case StreamEvent<T>::Kind::Error:
        if (listener->onError) _run(listener, listener->onError, event.error);
        break;
      case StreamEvent<T>::Kind::Done: {
        auto onDone = std::move(listener->onDone);
        listener->onDone = nullptr;
        _detach(listener);
        if (onDone) onDone();
        return;
      }
      }
    }
  }

  // A callback may cancel its own subscription, close the stream or listen
  // again; the closure that runs stays alive until it returns.
  template <class Callback, class Arg>
  static void _run(const std::shared_ptr<Listener> &listener, Callback &callback, const Arg &arg) {
    ++listener->running;
    struct Leave {
      Listener &l;
      ~Leave() {
        if (--l.running == 0 && !l.active) _clearCallbacks(l);
      }
    } leave{*listener};
    callback(arg);
  }

  static void _clearCallbacks(Listener &listener) {
    listener.onData = nullptr;
    listener.onError = nullptr;
    listener.onDone = nullptr;
  }

  void _detach(const std::shared_ptr<Listener> &listener) {
    listener->active = false;
    listener->pending.clear();
    // A running callback's closure is freed once it returns (see _run).
    if (listener->running == 0) _clearCallbacks(*listener);
    std::erase(_listeners, listener);
  }

  void _cancel(const std::shared_ptr<Listener> &listener) {
    if (!listener->active) return;
    _detach(listener);
    if (!_broadcast) {
      _cancelled = true;
      _buffer.clear();
    }
    if (_listeners.empty() && _onCancel) {
      auto onCancel = _onCancel;
      if (!_broadcast) _onCancel = nullptr;
      onCancel();
    }
  }

  bool _broadcast;
  bool _closed = false;
  bool _listened = false;
  bool _cancelled = false;
  std::vector<std::shared_ptr<Listener>> _listeners;
  std::deque<StreamEvent<T>> _buffer;
  std::function<void()> _onListen;
  std::function<void()> _onCancel;
};

template <class T> class Stream {
public:
  using Controller = StreamController<T>;

  Stream() = default;
  explicit Stream(std::shared_ptr<Controller> controller) : _controller(std::move(controller)) {}

  // A stream whose producer runs when it is first listened to. The producer
  // gets the controller; it should stop when isCancelled() or on onCancel.
  static Stream lazy(std::function<void(std::shared_ptr<Controller>)> producer) {
    auto controller = Controller::create(false);
    std::weak_ptr<Controller> weak = controller;
    controller->setOnListen([weak, producer = std::move(producer)]() {
      if (auto c = weak.lock()) producer(c);
    });
    return Stream(controller);
  }

  static Stream fromValues(std::vector<T> values) {
    auto controller = Controller::create(false);
    for (auto &v : values) controller->add(std::move(v));
    controller->close();
    return Stream(controller);
  }

  static Stream failed(std::exception_ptr error) {
    auto controller = Controller::create(false);
    controller->addError(std::move(error));
    controller->close();
    return Stream(controller);
  }

  bool isValid() const { return static_cast<bool>(_controller); }
  bool isBroadcast() const { return _controller && _controller->isBroadcast(); }

  Subscription listen(typename Controller::OnData onData, typename Controller::OnError onError = {},
                      typename Controller::OnDone onDone = {}) const {
    if (!_controller) throw StateError(QStringLiteral("Stream is not set."));
    return _controller->listen(std::move(onData), std::move(onError), std::move(onDone));
  }

  // A stream of fn applied to each data event; errors and done pass through.
  template <class F> auto map(F fn) const -> Stream<std::invoke_result_t<F, const T &>> {
    using U = std::invoke_result_t<F, const T &>;
    Stream source = *this;
    return Stream<U>::lazy([source, fn](std::shared_ptr<StreamController<U>> out) {
      std::weak_ptr<StreamController<U>> weak = out;
      auto sub = std::make_shared<Subscription>();
      *sub = source.listen(
          [weak, fn](const T &v) {
            if (auto o = weak.lock()) o->add(fn(v));
          },
          [weak](std::exception_ptr e) {
            if (auto o = weak.lock()) o->addError(e);
          },
          [out]() { out->close(); });
      out->setOnCancel([sub]() { sub->cancel(); });
    });
  }

private:
  std::shared_ptr<Controller> _controller;
};

} // namespace orvel
