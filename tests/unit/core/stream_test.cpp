/*
 * Tests the stream layer. StreamController feeds data, errors and done into a Stream whose
 * listeners run later from the event loop, never inline. Stream::lazy starts its producer on the
 * first listen and allows only one listener, while broadcast controllers serve many and drop
 * events nobody hears. Cancelling reaches the producer's onCancel hook. StreamReader turns a
 * stream into awaited next() calls that answer empty on done or cancel. withInactivityTimeout
 * fails a stream after a quiet spell, and map changes only data.
 */
#include "core/stream.h"
#include "core/stream_reader.h"
#include "core/stream_timeout.h"
#include "support/async_helpers.h"
#include "support/virtual_time.h"

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {
// The callbacks capture this, so a Recorder must outlive the delivery of every stream it listens
// to.
struct Recorder {
  std::vector<std::string> log;
  Subscription listen(const Stream<int> &s) {
    return s.listen([this](int v) { log.push_back("data " + std::to_string(v)); },
                    [this](std::exception_ptr e) { log.push_back("error " + errorText(e).toStdString()); },
                    [this]() { log.push_back("done"); });
  }
};
} // namespace

TEST(Stream, DeliversInOrderFromTheEventLoopNeverInline) {
  auto c = StreamController<int>::create();
  Recorder r;
  auto sub = r.listen(c->stream());
  c->add(1);
  // An error does not end the stream; data after it is still delivered.
  c->addError(Exception("bad"));
  c->add(2);
  c->close();
  c->add(3); // after done: dropped
  EXPECT_TRUE(r.log.empty()) << "events must not be delivered inline";
  pumpEvents();
  EXPECT_EQ(r.log, (std::vector<std::string>{"data 1", "error Exception: bad", "data 2", "done"}));
}

TEST(Stream, LazyProducerStartsOnListenAndSingleListenerBuffers) {
  int started = 0;
  auto s = Stream<int>::lazy([&](std::shared_ptr<StreamController<int>> c) {
    ++started;
    c->add(7);
    c->close();
  });
  pumpEvents();
  EXPECT_EQ(started, 0);
  Recorder r;
  // The returned Subscription is dropped, yet events still arrive, so dropping one does not
  // cancel.
  r.listen(s);
  EXPECT_EQ(started, 1);
  // A second listener on a single-listener stream throws StateError.
  EXPECT_THROW(s.listen([](int) {}), StateError);
  pumpEvents();
  EXPECT_EQ(r.log, (std::vector<std::string>{"data 7", "done"}));
}

TEST(Stream, CancelReachesProducerAndStopsDelivery) {
  bool producerCancelled = false;
  std::shared_ptr<StreamController<int>> producer;
  auto s = Stream<int>::lazy([&](std::shared_ptr<StreamController<int>> c) {
    producer = c;
    c->setOnCancel([&] { producerCancelled = true; });
    c->add(1);
  });
  Recorder r;
  auto sub = r.listen(s);
  // cancel runs the producer's hook at once, and neither the queued 1 nor anything added later is
  // delivered.
  sub.cancel();
  EXPECT_TRUE(producerCancelled);
  EXPECT_TRUE(producer->isCancelled());
  producer->add(2);
  producer->close();
  pumpEvents();
  EXPECT_TRUE(r.log.empty());
  sub.cancel(); // idempotent
}

TEST(Stream, BroadcastDropsUnheardEventsAndServesManyListeners) {
  auto c = StreamController<int>::create(true);
  // A broadcast controller with no listener drops this event.
  c->add(0); // nobody listens yet
  Recorder a, b;
  auto sa = a.listen(c->stream());
  auto sb = b.listen(c->stream());
  c->add(1);
  pumpEvents();
  sa.cancel();
  c->add(2);
  c->close();
  pumpEvents();
  EXPECT_EQ(a.log, (std::vector<std::string>{"data 1"}));
  EXPECT_EQ(b.log, (std::vector<std::string>{"data 1", "data 2", "done"}));
  Recorder late;
  // A listener that arrives after close hears only done.
  late.listen(c->stream());
  pumpEvents();
  EXPECT_EQ(late.log, (std::vector<std::string>{"done"}));
}

TEST(StreamReader, ReadsValuesErrorsAndDone) {
  auto c = StreamController<int>::create();
  StreamReader<int> reader(c->stream());
  std::vector<int> got;
  QString error;
  bool finished = false;
  // A named closure outlives the coroutine that refers to its captures.
  auto body = [&]() -> QCoro::Task<void> {
    while (true) {
      try {
        auto v = co_await reader.next();
        if (!v) break;
        got.push_back(*v);
      } catch (const AppException &e) {
        error = e.textForm();
      }
    }
    finished = true;
  };
  // The coroutine starts before any event is added, so its first next() is already waiting.
  auto task = body();
  c->add(1);
  c->addError(StateError("x"));
  c->add(2);
  c->close();
  // Events arrive from the event loop, so the test waits instead of checking at once.
  ASSERT_TRUE(waitUntil([&] { return finished; }));
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
  EXPECT_EQ(error, "Bad state: x");
}

TEST(StreamReader, CancelDuringPendingReadAnswersNoneAndTellsProducer) {
  bool producerCancelled = false;
  auto c = StreamController<int>::create();
  c->setOnCancel([&] { producerCancelled = true; });
  StreamReader<int> reader(c->stream());
  auto p = probe(reader.next());
  pumpEvents();
  ASSERT_FALSE(p->done);
  reader.cancel();
  EXPECT_FALSE(p->done) << "a cancel must not resume the reader inline";
  ASSERT_TRUE(waitUntil([&] { return p->done; }));
  // A read cut off by cancel answers an empty optional, just like done.
  EXPECT_FALSE(p->value->has_value());
  EXPECT_TRUE(producerCancelled);
}

// Each callback may cancel its own subscription, close its stream or listen
// to a new one. Each closure reads its captures after the action, so one
// freed while it runs shows under AddressSanitizer.
TEST(Stream, CallbacksMayCancelCloseOrListenAgain) {
  enum class Where { Data, Error, Done };
  enum class Action { Cancel, Close, Listen };
  struct Case {
    Where where;
    Action action;
    std::vector<std::string> log;
    bool producerCancelled;
  };
  const std::vector<std::string> all{"data 1", "error", "data 2", "done"};
  // Cancelling in a data or error callback stops all later events and cancels the producer; in
  // done there is nothing left to stop. Closing changes nothing, because the events are already
  // queued. Listening again delivers the new stream's 7 after the queued events and before or
  // after done, depending on when it starts.
  const std::vector<Case> cases{
      {Where::Data, Action::Cancel, {"data 1"}, true},
      {Where::Data, Action::Close, all, false},
      {Where::Data, Action::Listen, {"data 1", "error", "data 2", "again 7", "done"}, false},
      {Where::Error, Action::Cancel, {"data 1", "error"}, true},
      {Where::Error, Action::Close, all, false},
      {Where::Error, Action::Listen, {"data 1", "error", "data 2", "again 7", "done"}, false},
      {Where::Done, Action::Cancel, all, false},
      {Where::Done, Action::Close, all, false},
      {Where::Done, Action::Listen, {"data 1", "error", "data 2", "done", "again 7"}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "where " << int(c.where) << " action " << int(c.action));
    auto controller = StreamController<int>::create();
    bool producerCancelled = false;
    controller->setOnCancel([&] { producerCancelled = true; });
    auto log = std::make_shared<std::vector<std::string>>();
    auto sub = std::make_shared<Subscription>();
    // The controller is held weakly so the callbacks do not own the controller that delivers to
    // them.
    std::weak_ptr<StreamController<int>> weak = controller;
    auto acted = std::make_shared<bool>(false);
    auto act = [where = c.where, action = c.action, weak, sub, log, acted](Where here) {
      // acted lets the action happen only once, although data arrives twice.
      if (here != where || *acted) return;
      *acted = true;
      switch (action) {
      case Action::Cancel: sub->cancel(); break;
      case Action::Close:
        if (auto s = weak.lock()) s->close();
        break;
      case Action::Listen:
        *sub = Stream<int>::fromValues({7}).listen([log](int v) { log->push_back("again " + std::to_string(v)); });
        break;
      }
    };
    *sub = controller->stream().listen(
        [act, log](int v) {
          act(Where::Data);
          log->push_back("data " + std::to_string(v));
        },
        [act, log](std::exception_ptr) {
          act(Where::Error);
          log->push_back("error");
        },
        [act, log]() {
          act(Where::Done);
          log->push_back("done");
        });
    controller->add(1);
    controller->addError(Exception("bad"));
    controller->add(2);
    // Pumping before close puts the 7 from a listen in a data or error callback ahead of done.
    pumpEvents();
    controller->close();
    pumpEvents();
    EXPECT_EQ(*log, c.log);
    EXPECT_EQ(producerCancelled, c.producerCancelled);
  }
}

TEST(StreamReader, DestroyingTheReaderEndsAPendingReadAsDone) {
  bool producerCancelled = false;
  auto c = StreamController<int>::create();
  c->setOnCancel([&] { producerCancelled = true; });
  auto reader = std::make_unique<StreamReader<int>>(c->stream());
  auto p = probe(reader->next());
  pumpEvents();
  ASSERT_FALSE(p->done);
  // Destroying the reader cancels the producer at once, and the pending read later ends as done.
  reader.reset();
  EXPECT_TRUE(producerCancelled);
  ASSERT_TRUE(waitUntil([&] { return p->done; }, 2000)) << "the waiting coroutine stays suspended";
  EXPECT_FALSE(p->value->has_value());
  c->add(1); // nobody reads it, nothing breaks
  pumpEvents();
}

TEST_F(VirtualTimeTest, InactivityTimeoutRestartsOnDataAndFailsAtExactlyTheLimit) {
  auto source = StreamController<int>::create();
  bool sourceCancelled = false;
  source->setOnCancel([&] { sourceCancelled = true; });
  auto limited = withInactivityTimeout<int>(
      source->stream(), 30s, [] { return std::make_exception_ptr(TimeoutException("No data received for 30s during stream")); });
  Recorder r;
  auto sub = r.listen(limited);
  // A chunk every 20 s for five minutes never trips a 30 s inactivity limit.
  for (int i = 0; i < 15; ++i) {
    time.advance(20s);
    source->add(i);
  }
  time.advance(29999ms);
  EXPECT_EQ(r.log.size(), 15u);
  time.advance(1ms);
  // Exactly 30 s after the last chunk the timeout error and done arrive together, and the source
  // is cancelled.
  ASSERT_EQ(r.log.size(), 17u);
  EXPECT_EQ(r.log[15], "error TimeoutException: No data received for 30s during stream");
  EXPECT_EQ(r.log[16], "done");
  EXPECT_TRUE(sourceCancelled);
}

TEST_F(VirtualTimeTest, InactivityTimeoutEndsQuietlyWithItsSource) {
  auto source = StreamController<int>::create();
  auto limited =
      withInactivityTimeout<int>(source->stream(), 30s, [] { return std::make_exception_ptr(TimeoutException("late")); });
  Recorder r;
  auto sub = r.listen(limited);
  source->add(1);
  source->close();
  time.advance(10min);
  EXPECT_EQ(r.log, (std::vector<std::string>{"data 1", "done"}));
  // When the source ends, the timer is stopped as well, so no timer is left pending.
  EXPECT_EQ(time.timers().pendingTimers(), 0u);
}

TEST(Stream, MapTransformsDataAndPassesTheRest) {
  auto c = StreamController<int>::create();
  auto mapped = c->stream().map([](const int &v) { return v * 10; });
  Recorder r;
  r.listen(mapped);
  c->add(4);
  c->close();
  pumpEvents();
  EXPECT_EQ(r.log, (std::vector<std::string>{"data 40", "done"}));
}
