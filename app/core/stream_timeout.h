#pragma once
// The inactivity limit of a stream: fails when no data event arrives within
// `limit` of the listen or of the previous data event. Not a total limit.
// The limit runs on the given timers (which outlive the stream), or on the
// installed ones.
#include "core/stream.h"
#include "core/timers.h"

namespace orvel {

template <class T>
Stream<T> withInactivityTimeout(Timers &timers, Stream<T> source, std::chrono::milliseconds limit,
                                std::function<std::exception_ptr()> makeError) {
  return Stream<T>::lazy([timers = &timers, source, limit, makeError](std::shared_ptr<StreamController<T>> out) {
    struct State {
      Subscription upstream;
      Timers::TimerId timer = 0;
      bool ended = false;
    };
    auto state = std::make_shared<State>();
    std::weak_ptr<StreamController<T>> weakOut = out;
    std::weak_ptr<State> weakState = state;

    auto stopTimer = [state, timers]() {
      if (state->timer) timers->cancel(state->timer);
      state->timer = 0;
    };
    // The timer callback holds only weak references: a cancelled stream frees.
    auto armHolder = std::make_shared<std::function<void()>>();
    *armHolder = [timers, weakState, weakOut, limit, makeError,
                  armHolderWeak = std::weak_ptr<std::function<void()>>(armHolder)]() {
      auto s = weakState.lock();
      if (!s || s->ended) return;
      if (s->timer) timers->cancel(s->timer);
      s->timer = timers->start(limit, [weakState, weakOut, makeError]() {
        auto s2 = weakState.lock();
        auto o = weakOut.lock();
        if (!s2 || !o || s2->ended) return;
        s2->timer = 0;
        s2->ended = true;
        s2->upstream.cancel();
        o->addError(makeError());
        o->close();
      });
    };

    out->setOnCancel([state, stopTimer]() {
      state->ended = true;
      stopTimer();
      state->upstream.cancel();
    });
    (*armHolder)();
    state->upstream = source.listen(
        [weakOut, armHolder](const T &v) {
          if (auto o = weakOut.lock()) {
            (*armHolder)();
            o->add(v);
          }
        },
        [weakOut](std::exception_ptr e) {
          if (auto o = weakOut.lock()) o->addError(e);
        },
        [timers, weakOut, weakState]() {
          if (auto s = weakState.lock()) {
            s->ended = true;
            if (s->timer) timers->cancel(s->timer);
            s->timer = 0;
          }
          if (auto o = weakOut.lock()) o->close();
        });
  });
}

template <class T>
Stream<T> withInactivityTimeout(Stream<T> source, std::chrono::milliseconds limit,
                                std::function<std::exception_ptr()> makeError) {
  return withInactivityTimeout<T>(Timers::current(), std::move(source), limit, std::move(makeError));
}

} // namespace orvel
