/*
 * Serves one connection held on a probe place. It reads a head of at most 4096 bytes within
 * probeHeadTimeout and answers a complete GET to a health path with the readiness answer. Anything
 * else is logged as a refusal and, unless the client has already gone, gets the fixed busy answer.
 * The place travels in the coroutine frame and is released only when the coroutine ends, after the
 * lingering close.
 */
#include "probe_session.h"

#include "busy_answer.h"
#include "health_routes.h"
#include "lingering_close.h"
#include "read_deadline.h"
#include "request_handler.h"
#include "request_head_reader.h"
#include "url.h"

namespace orvel::proxy {

namespace {
// A probe's head is a request line and a few fields.
constexpr std::size_t kProbeHeadLimit = 4096;
} // namespace

Task<void> runProbe(tcp::socket socket, ProxyServices &services, [[maybe_unused]] ProbeAllowance::Place place) {
  const auto &limits = services.config.connections;
  beast::tcp_stream stream(std::move(socket));
  beast::error_code ignored;
  stream.socket().set_option(tcp::no_delay(true), ignored);
  beast::flat_buffer buffer(kProbeHeadLimit);
  ClientParser parser;
  parser.header_limit(kProbeHeadLimit);
  // Starts as ClientGone, so a read that throws or never finishes counts as a client that left.
  HeadRead read = HeadRead::ClientGone;
  bool timedOut = false;
  try {
    {
      ReadDeadline deadline(stream.socket(), limits.probeHeadTimeout);
      read = co_await readRequestHead(stream, buffer, parser, kProbeHeadLimit, limits.maxTargetBytes);
      // A read cut short by the deadline is not trusted: `complete` also requires that the
      // deadline did not fire.
      timedOut = deadline.expired();
    }
    const bool complete = read == HeadRead::Complete && !timedOut;
    const auto path = complete ? RequestTarget::parse(parser.get().target()).path : std::string();
    if (complete && parser.get().method() == http::verb::get && isHealthPath(path)) {
      const HealthAnswer health = co_await healthAnswer(path, services.readiness);
      co_await writeAnswer(stream, health.status, "application/json", health.body, parser.get().version(), false);
    } else {
      services.logger.refused(503, "connection refused", {{"status", 503}, {"reason", "address connection limit"}});
      // A client that left gets nothing written. One that timed out, or sent a head that is not a
      // health probe, gets the busy answer.
      if (timedOut || read != HeadRead::ClientGone) {
        const auto &answer = connectionBusyAnswer();
        // The write is bounded too, so a client that never reads cannot keep the place.
        stream.expires_after(limits.probeHeadTimeout);
        co_await net::async_write(stream, net::buffer(answer), use_nothrow);
        stream.expires_never();
      }
    }
  } catch (const std::exception &e) {
    services.logger.error("connection failed", {{"what", std::string(e.what()).substr(0, 200)}});
  }
  // The linger reads at most 4096 * 16 = 65536 bytes.
  if (!stream.socket().is_open()) co_return;
  // A probe sends no body; anything else may still be sending one, and a
  // reset would destroy the answer.
  co_await lingeringClose(stream, {limits.probeHeadTimeout, kProbeHeadLimit * 16});
}

} // namespace orvel::proxy
