/*
 * Keeps a streamed request open to the realtime endpoint while a listener holds the stream, and
 * splits the response body into JSON messages. When a message announces a template version newer
 * than the client's, it fetches that version with REALTIME attempts and emits the keys that
 * changed. Each listening is one Run, shared by the loop coroutine, its pauses and the stream's
 * cancel hook. Run::stop marks the run stopped, cancels the pending timer, wakes a sleeping pause,
 * and aborts the reader and the request, so the loop exits and closes the stream. The loop holds
 * the client only weakly and releases it before each suspension.
 */
#include "platform/firebase/remote_config_realtime.h"

#include "core/event_loop.h"
#include "core/json.h"
#include "core/stream_reader.h"
#include "core/timers.h"
#include "platform/firebase/remote_config_client.h"
#include "platform/http/http_client.h"

#include <coroutine>

namespace orvel {

namespace {
constexpr qsizetype kMaxBuffer = 1 << 20; // a message is a few bytes; more is garbage
} // namespace

struct RemoteConfigRealtime::Run {
  std::weak_ptr<RemoteConfigClient> client;
  std::weak_ptr<StreamController<RemoteConfigUpdate>> out;
  std::shared_ptr<HttpClient> http;
  Timers *timers = nullptr;
  std::unique_ptr<StreamReader<QByteArray>> reader;
  // Cancelled by stop(): aborts the listening request on the wire.
  CancelSource cancel;
  bool stopped = false;
  Timers::TimerId timer = 0;
  std::coroutine_handle<> sleeper;

  // Calling stop more than once is harmless. The sleeping coroutine is resumed later on the event
  // loop rather than inside stop's caller. Exchanging sleeper means only one of stop and the timer
  // callback can resume it.
  void stop() {
    if (stopped) return;
    stopped = true;
    if (timer) timers->cancel(timer);
    timer = 0;
    if (auto handle = std::exchange(sleeper, {})) postToEventLoop([handle]() { handle.resume(); });
    if (reader) reader->cancel();
    cancel.cancel();
    http->close();
  }
};

namespace {

// A pause on the run's timers that Run::stop() cuts short.
class Pause {
public:
  Pause(std::shared_ptr<RemoteConfigRealtime::Run> run, std::chrono::milliseconds delay) : _run(std::move(run)), _delay(delay) {}
  // Once the run is stopped, a pause completes at once and starts no timer.
  bool await_ready() const noexcept { return _run->stopped; }
  void await_suspend(std::coroutine_handle<> handle) {
    _run->sleeper = handle;
    std::weak_ptr<RemoteConfigRealtime::Run> weak = _run;
    // The callback holds the run weakly, so a pending timer does not keep a finished run alive.
    // Clearing timer on firing means a later stop does not cancel an expired id.
    _run->timer = _run->timers->start(_delay, [weak]() {
      auto run = weak.lock();
      if (!run) return;
      run->timer = 0;
      if (auto h = std::exchange(run->sleeper, {})) h.resume();
    });
  }
  void await_resume() const noexcept {}

private:
  std::shared_ptr<RemoteConfigRealtime::Run> _run;
  std::chrono::milliseconds _delay;
};

} // namespace

std::shared_ptr<RemoteConfigRealtime> RemoteConfigRealtime::create(const std::shared_ptr<RemoteConfigClient> &client) {
  // Only the client and its timers are passed; nothing is started until the stream is listened to.
  return std::shared_ptr<RemoteConfigRealtime>(new RemoteConfigRealtime(client, client->_timers));
}

// Doubles kReconnectDelay once per failure, stopping at kMaxReconnectDelay so a large count cannot
// overflow. With base d, 0 failures wait d and 2 failures wait 4d.
std::chrono::seconds RemoteConfigRealtime::reconnectDelay(int failures) {
  auto delay = kReconnectDelay;
  for (int i = 0; i < failures && delay < kMaxReconnectDelay; ++i) delay *= 2;
  return std::min(delay, kMaxReconnectDelay);
}

// Cuts every complete top-level JSON object out of buffer, counting braces only outside string
// literals and honouring backslash escapes. Only an incomplete trailing object is left behind. For
// example, [{"a":"}"},{"b" yields {"a":"}"} and keeps {"b".
QList<QByteArray> RemoteConfigRealtime::takeMessages(QByteArray &buffer) {
  QList<QByteArray> messages;
  qsizetype consumed = 0;
  for (;;) {
    const qsizetype start = buffer.indexOf('{', consumed);
    if (start < 0) {
      consumed = buffer.size(); // separators ("[", ",", blanks) only
      break;
    }
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    qsizetype end = -1;
    for (qsizetype i = start; i < buffer.size() && end < 0; ++i) {
      const char c = buffer.at(i);
      if (inString) {
        if (escaped) escaped = false;
        else if (c == '\\') escaped = true;
        else if (c == '"') inString = false;
      } else if (c == '"') {
        inString = true;
      } else if (c == '{') {
        ++depth;
      } else if (c == '}' && --depth == 0) {
        end = i;
      }
    }
    if (end < 0) {
      // Keeps the partial object, from its '{' onwards, for the next piece.
      consumed = start;
      break;
    }
    messages << buffer.mid(start, end - start + 1);
    consumed = end + 1;
  }
  buffer.remove(0, consumed);
  // A partial message over 1 MiB is dropped whole, and splitting resumes at the next '{' of later
  // data.
  if (buffer.size() > kMaxBuffer) buffer.clear();
  return messages;
}

Stream<RemoteConfigUpdate> RemoteConfigRealtime::stream() {
  std::weak_ptr<RemoteConfigClient> client = _client;
  // The body runs once per listening, giving each its own Run and its own HttpClient with
  // kIdleLimit.
  return Stream<RemoteConfigUpdate>::lazy([client, timers = &_timers](std::shared_ptr<StreamController<RemoteConfigUpdate>> out) {
    auto run = std::make_shared<Run>();
    run->client = client;
    run->out = out;
    run->timers = timers;
    run->http = HttpClient::create({std::chrono::seconds(30), kIdleLimit, 0, timers});
    std::weak_ptr<Run> weak = run;
    // The hook holds the run weakly; cancelling the subscription stops the run.
    out->setOnCancel([weak]() {
      if (auto r = weak.lock()) r->stop();
    });
    _run(run);
  });
}

// failures counts consecutive attempts that never connected. Once the server sends a retry
// interval, it overrides the backoff for the rest of the run.
QCoro::Task<void> RemoteConfigRealtime::_run(std::shared_ptr<Run> run) {
  int failures = 0;
  std::optional<std::chrono::seconds> serverDelay;
  while (!run->stopped) {
    bool connected = false;
    try {
      // The client is locked only to copy what the request needs, then released before any await.
      auto client = run->client.lock();
      if (!client) break;
      auto installations = client->installations();
      const FirebaseOptions options = client->options();
      const qint64 knownVersion = client->templateVersion();
      client.reset();
      const QString fid = co_await installations->getId();
      const QString token = co_await installations->getToken();
      // stop may have come during the awaits; checking here avoids sending after cancellation.
      if (run->stopped) break;

      Json body = Json::object();
      body["project"] = toJson(options.projectNumber);
      body["namespace"] = "firebase";
      body["lastKnownVersionNumber"] = std::to_string(knownVersion);
      body["appId"] = toJson(options.appId);
      body["sdkVersion"] = RemoteConfigClient::kSdkVersion;
      body["appInstanceId"] = toJson(fid);
      HttpRequest request;
      request.method = "POST";
      request.url = options.remoteConfigRealtimeUrl();
      request.headers.set("Content-Type", "application/json");
      request.headers.set("Accept", "application/json");
      request.headers.set("X-Goog-Api-Key", options.apiKey.toUtf8());
      request.headers.set("X-Goog-Firebase-Installations-Auth", token.toUtf8());
      request.headers.set("X-Accept-Response-Streaming", "true");
      request.headers.set("X-Google-GFE-Can-Retry", "yes");
      request.body = QByteArray::fromStdString(toJsonText(body));

      auto http = run->http;
      StreamedHttpResponse response = co_await http->sendStreamed(std::move(request), run->cancel.token());
      // The same check avoids reading a response that was cancelled.
      if (run->stopped) break;
      // A 200 resets failures; any other status adds one and leads to backoff.
      if (response.statusCode == 200) {
        connected = true;
        failures = 0;
        run->reader = std::make_unique<StreamReader<QByteArray>>(response.body);
        QByteArray buffer;
        while (!run->stopped) {
          const std::optional<QByteArray> piece = co_await run->reader->next();
          if (!piece) break;
          buffer += *piece;
          for (const QByteArray &text : takeMessages(buffer)) {
            const auto message = parseJsonObject(std::string_view(text.constData(), size_t(text.size())));
            if (!message) continue;
            // featureDisabled ends the run for good, which closes the listener's stream.
            if (jsonBool(*message, "featureDisabled").value_or(false)) {
              run->stop();
              break;
            }
            if (auto seconds = jsonInt(*message, "retryIntervalSeconds"); seconds && *seconds > 0)
              serverDelay = std::chrono::seconds(*seconds);
            const auto latest = jsonString(*message, "latestTemplateVersionNumber");
            // The version may arrive as a string or a number. A missing version gives 0, which
            // never exceeds a known version.
            const qint64 target = latest ? latest->toLongLong() : jsonInt(*message, "latestTemplateVersionNumber").value_or(0);
            auto current = run->client.lock();
            if (!current) break;
            // The client is released before the fetch is awaited, so the fetch does not keep a
            // dropped client alive.
            if (target > current->templateVersion()) {
              current.reset();
              co_await _fetchVersion(run, target);
            }
          }
        }
        run->reader.reset();
      } else {
        ++failures;
      }
    } catch (...) {
      // Live updates are best effort: any failure only delays the next try.
      run->reader.reset();
      // A failure after connecting does not count, so the next wait uses the base delay.
      if (!connected) ++failures;
    }
    if (run->stopped) break;
    // For example, three failed connects in a row wait reconnectDelay(3), while a dropped
    // established connection waits reconnectDelay(0).
    const auto delay = serverDelay ? *serverDelay : reconnectDelay(connected ? 0 : failures);
    Pause pause(run, delay);
    co_await pause;
  }
  run->reader.reset();
  // Closes the listener's stream however the loop ended.
  if (auto out = run->out.lock()) out->close();
}

// Makes up to kFetchAttempts fetches labelled REALTIME/1, REALTIME/2 and so on, pausing
// kFetchRetryDelay between them, until the fetched version reaches target. Calling _fetch directly
// skips the minimum-interval throttle. If target is never reached, nothing is emitted.
QCoro::Task<void> RemoteConfigRealtime::_fetchVersion(std::shared_ptr<Run> run, qint64 target) {
  for (int attempt = 1; attempt <= kFetchAttempts && !run->stopped; ++attempt) {
    auto client = run->client.lock();
    if (!client) co_return;
    try {
      co_await client->_fetch("REALTIME", attempt);
    } catch (...) {
      // swallowed: the next attempt or the next announcement tries again
    }
    if (run->stopped) co_return;
    if (client->_fetchedVersion() >= target) {
      const QSet<QString> keys = client->_changedKeys();
      // An update is emitted only when some key differs from the active template, so a version
      // bump with identical values stays silent.
      if (!keys.isEmpty())
        if (auto out = run->out.lock()) out->add(RemoteConfigUpdate{keys});
      co_return;
    }
    client.reset();
    Pause pause(run, kFetchRetryDelay);
    co_await pause;
  }
}

} // namespace orvel
