// What one client can hold of the proxy's connections, time and memory,
// against the real executable: past the address share only health probes
// are answered (connection_table_test.cpp has the table itself), heads
// and bodies that come too slowly end in 408, a refusal before the body
// reaches a client still sending it, bodies in flight share one memory
// budget, and a busy worker does not stop the listener.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "proxy_process.h"
#include "raw_connection.h"

using namespace orvel::proxy;
using namespace orvel::proxy::test;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<Backends> backendsAnsweringOpenAi() {
  auto backends = std::make_shared<Backends>();
  backends->upstream.on("/openai", [](FakeExchange &ex) -> Task<void> {
    co_await ex.respond(200, R"({"size":)" + std::to_string(ex.request.body.size()) + "}");
  });
  return backends;
}

std::string chatBody(std::size_t size) {
  std::string head = R"({"model":"gpt-5.4","messages":")";
  std::string tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

std::string errorCode(const Reply &r) {
  auto j = r.json();
  return j.is_object() && j.contains("error") ? j["error"].value("code", "") : "";
}

// The head of `req` and the first `bodyBytes` of its body.
std::string headAndPart(Request req, std::size_t bodyBytes) {
  std::string all = wire(req);
  return all.substr(0, all.size() - req.body().size() + bodyBytes);
}

} // namespace

TEST(ConnectionLimits, PastTheAddressShareOnlyHealthProbesAreAnswered) {
  auto backends = backendsAnsweringOpenAi();
  ProxyProcess proxy(backends,
                     {{"MAX_CONNECTIONS", "6"}, {"MAX_CONNECTIONS_PER_ADDRESS", "3"}, {"MAX_CONNECTIONS_AWAITING_HEAD", "6"}});
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  ProxyHarness signer(backends);

  // Idle connections, as an attacker holds them: three from one address...
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<RawConnection>(proxy.port(), "127.0.0.2"));
  // ...after which that address's requests are refused, and nothing of
  // them reaches a route...
  RawConnection fourth(proxy.port(), "127.0.0.2");
  ASSERT_TRUE(fourth.send(wire(signer.rawTextRequest("openai", chatBody(100)))));
  Reply refused = fourth.read(10s);
  EXPECT_EQ(refused.status, 503u);
  EXPECT_EQ(errorCode(refused), "server_busy");
  EXPECT_FALSE(refused.header("retry-after").empty());
  EXPECT_EQ(backends->upstream.count("/openai"), 0u);
  // ...but a balancer's probes from it are answered.
  for (const char *path : {"/readyz", "/healthz"}) {
    RawConnection probe(proxy.port(), "127.0.0.2");
    ASSERT_TRUE(probe.send(std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    Reply answer = probe.read(10s);
    EXPECT_EQ(answer.status, 200u) << path;
    EXPECT_EQ(answer.json().value("status", ""), "ok") << path;
  }
  // A connection that sends nothing is refused once its short wait is over.
  RawConnection silent(proxy.port(), "127.0.0.2");
  EXPECT_EQ(silent.read(10s).status, 503u);
  // The two refusals are logged as refusals; the probes are not.
  auto refusalLines = [&] {
    std::size_t n = 0;
    std::istringstream in(proxy.output());
    for (std::string line; std::getline(in, line);)
      if (line.find("\"address connection limit\"") != std::string::npos) ++n;
    return n;
  };
  EXPECT_TRUE(eventually([&] { return refusalLines() == 2; })) << proxy.output();
  EXPECT_EQ(proxy.output().find("healthz"), std::string::npos);

  // Another client is served meanwhile.
  RawConnection other(proxy.port(), "127.0.0.3");
  Request last = signer.rawTextRequest("openai", chatBody(100));
  last.keep_alive(false);
  ASSERT_TRUE(other.send(wire(last)));
  EXPECT_EQ(other.read(10s).status, 200u);
  // Places come back as connections end.
  idle.clear();
  EXPECT_TRUE(eventually([&] {
    RawConnection again(proxy.port(), "127.0.0.2");
    again.send(wire(signer.rawTextRequest("openai", chatBody(100))));
    return again.read(10s).status == 200u;
  }));
  EXPECT_TRUE(proxy.running());
}

TEST(ConnectionLimits, ProbesPastTheShareHaveAFewPlacesOnly) {
  auto backends = backendsAnsweringOpenAi();
  ProxyProcess proxy(
      backends, {{"MAX_CONNECTIONS_PER_ADDRESS", "1"}, {"MAX_PROBE_CONNECTIONS", "1"}, {"PROBE_HEAD_TIMEOUT_SECONDS", "30"}});
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  RawConnection idle(proxy.port(), "127.0.0.2");
  // The one probe place, held by a connection that sends nothing...
  auto holder = std::make_unique<RawConnection>(proxy.port(), "127.0.0.2");
  // ...so the next connection from that address is refused at accept (on
  // a place it would wait 30 s for a head).
  RawConnection refused(proxy.port(), "127.0.0.2");
  EXPECT_EQ(refused.read(10s).status, 503u);
  // The place comes back when its connection ends.
  const std::string probe = "GET /readyz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  holder.reset();
  EXPECT_TRUE(eventually([&] {
    RawConnection again(proxy.port(), "127.0.0.2");
    again.send(probe);
    return again.read(10s).status == 200u;
  }));
}

TEST(ConnectionLimits, AHeadMustArriveInTimeWhetherSentSlowlyOrNotAtAll) {
  auto backends = backendsAnsweringOpenAi();
  ProxyProcess proxy(backends, {{"REQUEST_HEAD_TIMEOUT_SECONDS", "1"}, {"KEEP_ALIVE_TIMEOUT_SECONDS", "3"}});
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  ProxyHarness signer(backends);

  // Half a head, then nothing.
  RawConnection half(proxy.port());
  half.send("POST /proxyText HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  Reply timedOut = half.read(10s);
  EXPECT_EQ(timedOut.status, 408u);
  EXPECT_EQ(errorCode(timedOut), "request_timeout");

  // A head sent a line at a time, each in good time: the limit is for the
  // whole head.
  RawConnection drip(proxy.port());
  drip.send("POST /proxyText HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  bool answered = false;
  for (int i = 0; i < 40 && !answered; ++i) {
    std::this_thread::sleep_for(100ms);
    answered = !drip.send("X-Drip-" + std::to_string(i) + ": 1\r\n");
  }
  EXPECT_EQ(drip.read(10s).status, 408u);

  // A connection that never says anything is closed, with no answer.
  RawConnection silent(proxy.port());
  EXPECT_TRUE(silent.closedWithin(10s));

  // A kept-alive connection may wait past the head limit for its next
  // request (up to the keep-alive limit), and is closed after that.
  RawConnection kept(proxy.port());
  kept.send(wire(signer.rawTextRequest("openai", chatBody(100))));
  EXPECT_EQ(kept.read(10s).status, 200u);
  std::this_thread::sleep_for(1500ms);
  kept.send(wire(signer.rawTextRequest("openai", chatBody(100))));
  EXPECT_EQ(kept.read(10s).status, 200u);
  EXPECT_TRUE(kept.closedWithin(10s));
}

TEST(ConnectionLimits, ABodyThatStopsOrTricklesEndsIn408) {
  auto backends = backendsAnsweringOpenAi();
  ProxyProcess proxy(backends, {{"BODY_READ_TIMEOUT_SECONDS", "1"}, {"BODY_MIN_BYTES_PER_SECOND", "2000"}});
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  ProxyHarness signer(backends);
  Request req = signer.rawTextRequest("openai", chatBody(100000));

  RawConnection stopped(proxy.port());
  stopped.send(headAndPart(req, 1000));
  Reply stoppedReply = stopped.read(10s);
  EXPECT_EQ(stoppedReply.status, 408u);
  EXPECT_EQ(errorCode(stoppedReply), "request_timeout");

  // A byte every 100 ms is in time for each read, far under the rate: it
  // is answered while it still trickles, the rate counted from the body's
  // start (a rate counted from each read would let it trickle forever).
  RawConnection trickle(proxy.port());
  const std::string bytes = headAndPart(req, 2000);
  const std::size_t headSize = bytes.size() - 2000;
  trickle.send(bytes.substr(0, headSize));
  Reply trickled;
  // About 8 s at most, far past the 1 s of grace.
  for (std::size_t i = headSize; i < headSize + 80 && trickled.status == 0; ++i) {
    if (!trickle.send(bytes.substr(i, 1))) { // answered and closing
      trickled = trickle.read(2s);
      break;
    }
    trickled = trickle.read(100ms);
  }
  EXPECT_EQ(trickled.status, 408u);
  EXPECT_EQ(backends->upstream.count("/openai"), 0u);
}

TEST(ConnectionLimits, ARequestRefusedBeforeItsBodyIsAnsweredWholeWhileTheBodyStillComes) {
  auto backends = backendsAnsweringOpenAi();
  ProxyProcess proxy(backends, {{"DISCARD_BODY_MAX_KIB", "64"}});
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  ProxyHarness signer(backends);
  // No token: refused before the body is read.
  auto anonymous = [&](std::size_t size) {
    Request req = signer.rawTextRequest("openai", chatBody(size));
    req.erase(http::field::authorization);
    return req;
  };

  // A body within the bound, sent after its head has been taken in, is
  // read before the answer, and the connection carries the next request.
  Request small = anonymous(32 * 1024);
  const std::string smallBytes = wire(small);
  const std::size_t smallHead = smallBytes.size() - small.body().size();
  RawConnection kept(proxy.port());
  ASSERT_TRUE(kept.send(smallBytes.substr(0, smallHead + 1000)));
  ASSERT_TRUE(kept.takenInWithin());
  ASSERT_TRUE(kept.send(smallBytes.substr(smallHead + 1000)));
  Reply refused = kept.read(10s);
  EXPECT_EQ(refused.status, 401u);
  EXPECT_NE(refused.header("connection"), "close");
  ASSERT_TRUE(kept.send(wire(signer.rawTextRequest("openai", chatBody(100)))));
  EXPECT_EQ(kept.read(10s).status, 200u);

  // A larger one is answered at once; the connection then reads what the
  // client still sends before it closes, so the client that writes its
  // whole body before it reads still finds the answer whole.
  Request large = anonymous(1024 * 1024);
  const std::string largeBytes = wire(large);
  const std::size_t largeHead = largeBytes.size() - large.body().size();
  RawConnection closing(proxy.port());
  ASSERT_TRUE(closing.send(largeBytes.substr(0, largeHead)));
  ASSERT_TRUE(closing.takenInWithin());
  for (std::size_t at = largeHead; at < largeBytes.size(); at += 128 * 1024)
    ASSERT_TRUE(closing.send(largeBytes.substr(at, 128 * 1024)));
  Reply whole = closing.read(10s);
  EXPECT_EQ(whole.status, 401u);
  EXPECT_EQ(errorCode(whole), "unauthenticated");
  EXPECT_TRUE(closing.closedWithin(10s));
  EXPECT_EQ(backends->upstream.count("/openai"), 1u);
}

TEST(ConnectionLimits, BodiesInFlightShareOneMemoryBudget) {
  auto backends = backendsAnsweringOpenAi();
  ProxyProcess proxy(backends, {{"BODY_MEMORY_LIMIT_MIB", "1"}});
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  ProxyHarness signer(backends);
  Request big = signer.rawTextRequest("openai", chatBody(1000 * 1024));
  const std::string bigBytes = wire(big);
  const std::string otherBytes = wire(signer.rawTextRequest("openai", chatBody(700 * 1024)));

  // One upload holds 900 KiB of its body...
  RawConnection slow(proxy.port());
  slow.send(headAndPart(big, 900 * 1024));
  ASSERT_TRUE(slow.takenInWithin());
  // ...so another one of 700 KiB does not fit beside it.
  RawConnection second(proxy.port(), "127.0.0.2");
  second.send(otherBytes);
  Reply busy = second.read(10s);
  EXPECT_EQ(busy.status, 503u);
  EXPECT_EQ(errorCode(busy), "server_busy");

  // The first one ends well, and gives its part back.
  slow.send(bigBytes.substr(bigBytes.size() - 100 * 1024));
  EXPECT_EQ(slow.read(10s).status, 200u);
  RawConnection third(proxy.port(), "127.0.0.2");
  third.send(otherBytes);
  EXPECT_EQ(third.read(10s).status, 200u);
  EXPECT_EQ(backends->upstream.count("/openai"), 2u);
}

TEST(ConnectionLimits, AWorkerBusyWithOneRequestDoesNotStopTheListener) {
  auto backends = backendsAnsweringOpenAi();
  ProxyProcess proxy(backends, {{"PROXY_THREADS", "2"}});
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  ProxyHarness signer(backends);

  // An object of 320,000 members: costly to parse if the parse is not
  // linear, and the listener must not wait for it either way.
  std::string heavy = R"({"model":"gpt-5.4","messages":[])";
  for (int i = 0; i < 320000; ++i) heavy += ",\"k" + std::to_string(i) + "\":0";
  heavy += "}";
  RawConnection busy(proxy.port());
  busy.send(wire(signer.rawTextRequest("openai", heavy)));

  for (int i = 0; i < 3; ++i) {
    RawConnection next(proxy.port(), "127.0.0.2");
    next.send(wire(signer.rawTextRequest("openai", chatBody(100))));
    EXPECT_EQ(next.read(20s).status, 200u) << "request " << i;
  }
}

TEST(ConnectionLimits, RefusedRequestsAreLoggedAtABoundedRate) {
  auto backends = std::make_shared<Backends>();
  ProxyProcess proxy(backends, {{"REFUSED_LOG_LINES", "5"}, {"REFUSED_LOG_INTERVAL_SECONDS", "1"}});
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  ProxyHarness signer(backends);

  // 200 requests without a token (each closes its connection, its body
  // unread).
  constexpr int kFlood = 200;
  Request anonymous = signer.rawTextRequest("openai", chatBody(100));
  anonymous.erase(http::field::authorization);
  const std::string bytes = wire(anonymous);
  for (int i = 0; i < kFlood; ++i) {
    RawConnection flood(proxy.port());
    flood.send(bytes);
    ASSERT_EQ(flood.read(10s).status, 401u);
  }

  auto lines = [&](const std::string &message) {
    std::vector<nlohmann::json> found;
    std::istringstream in(proxy.output());
    for (std::string line; std::getline(in, line);) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_object() && j.value("message", "") == message) found.push_back(j);
    }
    return found;
  };
  // Every refusal is either a line of its own or counted in a summary.
  auto accounted = [&] {
    std::size_t n = lines("request").size();
    for (const auto &s : lines("refused requests not logged")) n += s["byStatus"].value("401", 0);
    return n;
  };
  EXPECT_TRUE(eventually([&] { return accounted() == kFlood; })) << proxy.output().substr(0, 4000);
  // At most 5 lines in each interval of a second, and the flood took a few.
  EXPECT_LE(lines("request").size(), 30u);
  EXPECT_GE(lines("refused requests not logged").size(), 1u);
}
