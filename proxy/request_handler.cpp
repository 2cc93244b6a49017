#include "request_handler.h"

#include <chrono>
#include <optional>

#include "callable_protocol.h"
#include "client_address.h"
#include "client_watch.h"
#include "health_routes.h"
#include "proxy_error.h"
#include "rate_limited.h"
#include "relay.h"
#include "request_body.h"
#include "store_unavailable.h"
#include "url.h"

namespace orvel::proxy {

namespace {

using Json = nlohmann::ordered_json;

enum class Route { Text, Image, FalSubmit, FalStatus, Callable };

// 405 names the one method the target takes.
class MethodNotAllowed : public ProxyError {
public:
  explicit MethodNotAllowed(http::verb allowed)
      : ProxyError(405, "method_not_allowed", "method not allowed"), _allow(http::to_string(allowed)) {}
  const std::string &allow() const { return _allow; }

private:
  std::string _allow;
};

Route route(std::string_view methodName, const RequestTarget &target) {
  // The parser takes a name it does not know whole for the nearest it knows.
  const http::verb method = http::string_to_verb(methodName);
  if (method == http::verb::unknown || http::to_string(method) != methodName)
    throw ProxyError(501, "not_implemented", "not_implemented: unknown method");
  auto require = [&](http::verb wanted) {
    if (method != wanted) throw MethodNotAllowed(wanted);
  };
  if (target.path == "/proxyText") {
    require(http::verb::post);
    return Route::Text;
  }
  if (target.path == "/proxyImage") {
    require(http::verb::post);
    return Route::Image;
  }
  if (target.path.size() > 1 && AccountFunctions::isFunction(std::string_view(target.path).substr(1))) {
    require(http::verb::post);
    return Route::Callable;
  }
  if (target.path == "/proxyFal") {
    auto action = target.query.find("action");
    if (action != target.query.end() && action->second == "submit") {
      require(http::verb::post);
      return Route::FalSubmit;
    }
    if (action != target.query.end() && action->second == "status") {
      require(http::verb::get);
      return Route::FalStatus;
    }
    throw ProxyError::badRequest("action must be submit or status");
  }
  throw ProxyError::notFound("no such endpoint");
}

std::string queryValue(const RequestTarget &target, const char *name) {
  auto it = target.query.find(name);
  return it == target.query.end() ? std::string() : it->second;
}

// The client left or broke the exchange; nothing more can be answered.
struct ClientGone {};

ProxyError tooLarge(std::size_t limit) {
  return ProxyError(413, "payload_too_large", "payload_too_large: the body exceeds " + std::to_string(limit >> 20) + " MiB");
}

} // namespace

Task<bool> writeAnswer(beast::tcp_stream &stream, unsigned status, const std::string &contentType, std::string body,
                       unsigned version, bool keepAlive, const std::vector<std::pair<std::string, std::string>> &headers,
                       bool headOnly) {
  http::response<http::string_body> res{static_cast<http::status>(status), version};
  res.set(http::field::server, "orvel-proxy");
  res.set(http::field::content_type, contentType);
  for (const auto &[name, value] : headers) res.set(name, value);
  res.keep_alive(keepAlive);
  res.body() = std::move(body);
  res.prepare_payload();
  stream.expires_after(std::chrono::seconds(60));
  beast::error_code ec;
  if (headOnly) {
    http::response_serializer<http::string_body> head(res);
    std::tie(ec, std::ignore) = co_await http::async_write_header(stream, head, use_nothrow);
  } else {
    std::tie(ec, std::ignore) = co_await http::async_write(stream, res, use_nothrow);
  }
  stream.expires_never();
  co_return !ec;
}

Task<bool> RequestHandler::discardBody(beast::tcp_stream &stream, beast::flat_buffer &buffer, ClientParser &parser) {
  const std::size_t bound = _services.config.connections.discardBodyBytes;
  if (bound == 0) co_return false;
  if (auto length = parser.content_length(); length && *length > bound) co_return false;
  // Held to the same pace and memory as any body, and to the bound.
  parser.body_limit(bound);
  BodyRead read = BodyRead::ClientGone;
  try {
    read = co_await readRequestBody(stream, buffer, parser, _services.config.connections, _services.bodyMemory);
  } catch (const ProxyError &) {
    co_return false;
  }
  std::string().swap(parser.get().body());
  co_return read == BodyRead::Complete;
}

Task<bool> RequestHandler::handle(beast::tcp_stream &stream, beast::flat_buffer &buffer, ClientParser &parser) {
  const auto started = std::chrono::steady_clock::now();
  auto &request = parser.get();
  const unsigned version = request.version();
  // A drain lets the request end, then closes its connection.
  bool keepAlive = request.keep_alive() && !_services.readiness.draining();
  const auto target = RequestTarget::parse(request.target());
  if (isHealthPath(target.path) && request.method() == http::verb::get) {
    const HealthAnswer health = co_await healthAnswer(target.path, _services.readiness);
    if (!parser.is_done()) keepAlive = false; // a body it does not read
    if (!co_await writeAnswer(stream, health.status, "application/json", health.body, version, keepAlive)) keepAlive = false;
    co_return keepAlive;
  }

  Json log;
  log["method"] = std::string(request.method_string());
  log["path"] = target.path;
  if (auto id = request["X-Request-Id"]; !id.empty()) log["requestId"] = std::string(id.substr(0, 64));

  // The account functions answer in the callable form, failures included.
  const bool callable = target.path.size() > 1 && AccountFunctions::isFunction(std::string_view(target.path).substr(1));
  if (callable) log["function"] = target.path.substr(1);

  unsigned status = 500;
  std::optional<ProxyError> failure;
  std::optional<long long> retryAfter;
  std::string allow;
  // Past this point a failure is about the body itself, and the rest of it
  // is not read.
  bool bodyStarted = false;
  // A client that waits for an interim answer before its body sends none.
  const bool awaitsContinue = beast::iequals(request[http::field::expect], "100-continue");
  try {
    const Route which = route(request.method_string(), target);
    Caller caller = co_await _services.access.check(request);
    log["uid"] = caller.uid;
    // Paid work only for accounts that still stand, not just valid tokens.
    const bool paid = which == Route::Text || which == Route::Image || which == Route::FalSubmit;
    if (paid) co_await _services.accountStatus.require(caller.uid);

    if (!parser.is_done()) {
      if (auto length = parser.content_length(); length && *length > _services.config.maxBodyBytes)
        throw tooLarge(_services.config.maxBodyBytes);
      // An HTTP/1.0 client knows no interim answer and would take it for the answer.
      if (version >= 11 && beast::iequals(request[http::field::expect], "100-continue")) {
        http::response<http::empty_body> cont{http::status::continue_, version};
        auto [ec, n] = co_await http::async_write(stream, cont, use_nothrow);
        (void)n;
        if (ec) throw ClientGone{};
      }
      parser.body_limit(_services.config.maxBodyBytes);
      bodyStarted = true;
      const BodyRead read = co_await readRequestBody(stream, buffer, parser, _services.config.connections, _services.bodyMemory);
      if (read == BodyRead::TooLarge) throw tooLarge(_services.config.maxBodyBytes);
      if (read == BodyRead::ClientGone) throw ClientGone{};
    }
    buffer.shrink_to_fit();

    // The client's network address, for the bounds per address.
    beast::error_code peerError;
    const auto peer = stream.socket().remote_endpoint(peerError);
    const std::string client =
        peerError ? std::string() : clientAddressKey(peer, request.base(), _services.config.forwardedForHops);

    if (which == Route::Callable) {
      const auto data = callableData(request[http::field::content_type], request.body(), _services.config.json);
      auto result = co_await _services.accounts.call(target.path.substr(1), caller, data, client);
      if (result.is_object() && result.contains("success")) log["success"] = result["success"];
      status = 200;
      if (!co_await writeAnswer(stream, 200, "application/json", callableResultBody(result), version, keepAlive))
        keepAlive = false;
    } else if (which == Route::Text || which == Route::Image) {
      ProviderRoute r = which == Route::Text ? _services.providers.text(request) : _services.providers.image(request);
      std::string().swap(request.body());
      log["provider"] = r.provider;
      log["model"] = r.model;
      // Held until the relay ends: the stream is the paid work.
      auto lease =
          co_await _services.paidWork->admit(which == Route::Text ? PaidRoute::text : PaidRoute::image, {caller.uid, client});
      RelayOptions options;
      options.connectTimeout = _services.config.connectTimeout;
      options.idleTimeout = _services.config.upstreamIdleTimeout;
      const auto &limits = _services.config.answers;
      options.headTimeout = which == Route::Text ? limits.textHead : limits.imageHead;
      options.totalTimeout = which == Route::Text ? limits.textTotal : limits.imageTotal;
      options.clientVersion = version;
      options.clientKeepAlive = keepAlive;
      // Relay throws only before it has sent anything.
      RelayResult result = co_await Relay::run(stream, buffer, std::move(r.upstream), *_services.tls, options);
      status = result.status;
      keepAlive = result.keepAlive;
      log["bytes"] = result.bytes;
      if (result.clientGone) {
        status = 499;
        log["clientGone"] = true;
      } else if (result.stalled) {
        log["stalled"] = true;
      } else if (!result.complete) {
        log["upstreamBrokeOff"] = true;
      }
    } else {
      const std::string model = queryValue(target, "model");
      log["provider"] = "fal";
      log["model"] = model.substr(0, 200);
      log["action"] = which == Route::FalSubmit ? "submit" : "status";
      StoredAnswer answer;
      if (which == Route::FalSubmit) {
        // A retry that the replay cache answers starts no paid job.
        // A client that leaves ends the exchange with fal, and so its place.
        FetchAbort abort;
        auto watch = ClientWatch::start(stream.socket(), buffer, [&abort] { abort.abort(); });
        std::exception_ptr thrown;
        FalRoutes::Answer result;
        try {
          result = co_await _services.fal.submit(caller, request, model, client, &abort);
        } catch (...) {
          thrown = std::current_exception();
        }
        co_await watch->stop();
        if (watch->clientGone()) throw ClientGone{};
        if (thrown) std::rethrow_exception(thrown);
        if (watch->inputDropped()) keepAlive = false;
        if (result.replayed) log["replayed"] = true;
        answer = std::move(result.answer);
      } else {
        answer = co_await _services.fal.status(caller, model, queryValue(target, "requestId"));
      }
      status = answer.status;
      if (!co_await writeAnswer(stream, answer.status, answer.contentType, std::move(answer.body), version, keepAlive))
        keepAlive = false;
    }
  } catch (const RateLimited &e) {
    failure = e;
    retryAfter = e.retryAfter();
  } catch (const MethodNotAllowed &e) {
    failure = e;
    allow = e.allow();
  } catch (const StoreUnavailable &e) {
    failure = e;
    retryAfter = StoreUnavailable::kRetryAfter;
  } catch (const ProxyError &e) {
    failure = e;
  } catch (const ClientGone &) {
    status = 499;
    keepAlive = false;
    log["clientGone"] = true;
  } catch (const std::exception &e) {
    failure = ProxyError(500, "internal", "internal error");
    _services.logger.error("unexpected failure", {{"what", std::string(e.what()).substr(0, 200)}});
  }

  if (failure) {
    status = failure->status();
    log["error"] = failure->code();
    // A refusal before the body: a small body is read first, so the
    // connection can be reused and no reset (of unread input) loses the
    // answer on the way, a balancer's included. Else unread input stays
    // behind: the connection cannot be reused, and is closed lingering.
    if (!parser.is_done() && !bodyStarted && !awaitsContinue) {
      if (!co_await discardBody(stream, buffer, parser)) keepAlive = false;
    }
    if (!parser.is_done()) keepAlive = false;
    std::string body = callable ? callableErrorBody(*failure) : failure->body();
    std::vector<std::pair<std::string, std::string>> headers;
    if (retryAfter) headers.emplace_back("Retry-After", std::to_string(*retryAfter));
    if (!allow.empty()) headers.emplace_back("Allow", allow);
    const bool headOnly = request.method() == http::verb::head;
    if (!co_await writeAnswer(stream, status, "application/json", std::move(body), version, keepAlive, headers, headOnly))
      keepAlive = false;
  }

  log["status"] = status;
  log["durationMs"] = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  // Refusals come in floods; they are logged at a bounded rate.
  if (failure && (status < 500 || failure->code() == "server_busy")) _services.logger.refused(status, "request", log);
  else _services.logger.info("request", log);
  co_return keepAlive;
}

} // namespace orvel::proxy
