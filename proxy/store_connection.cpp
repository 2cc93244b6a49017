/*
 * Keeps one hiredis async connection to the store alive on an executor and turns each command into
 * an awaited call with a deadline. keepConnected resolves the host, connects, sends AUTH and
 * SELECT, and then waits until a hiredis callback reports the loss. It then frees the context and
 * retries after a pause that doubles from 100 ms up to 2 s. call gives hiredis a heap shared_ptr
 * to a Pending whose timer is the deadline; onReply stores the answer and cancels that timer.
 * Reachability is passed to onHealth only when it changes.
 */
#include "store_connection.h"

#include <hiredis/hiredis.h>

#include <algorithm>
#include <optional>

#include "hiredis_asio_events.h"
#include "store_unavailable.h"

namespace orvel::proxy {

// Call and onReply share Pending, so an answer that comes after the deadline still has somewhere
// to land.
struct StoreConnection::Pending {
  explicit Pending(const net::any_io_executor &executor) : timer(executor) {}
  net::steady_timer timer; // the deadline; cancelled by the answer
  std::optional<StoreValue> reply;
};

namespace {

// Arrays are converted recursively. Nil and any other reply type give a default StoreValue.
StoreValue convert(const redisReply &r) {
  StoreValue v;
  switch (r.type) {
  case REDIS_REPLY_INTEGER:
    v.kind = StoreValue::Kind::integer;
    v.integer = r.integer;
    break;
  case REDIS_REPLY_STRING:
  case REDIS_REPLY_STATUS:
  case REDIS_REPLY_ERROR:
    v.kind = r.type == REDIS_REPLY_STRING   ? StoreValue::Kind::text
             : r.type == REDIS_REPLY_STATUS ? StoreValue::Kind::status
                                            : StoreValue::Kind::error;
    v.text.assign(r.str, r.len);
    break;
  case REDIS_REPLY_ARRAY:
    v.kind = StoreValue::Kind::array;
    v.elements.reserve(r.elements);
    for (std::size_t i = 0; i < r.elements; ++i) v.elements.push_back(convert(*r.element[i]));
    break;
  default: break;
  }
  return v;
}

StoreConnection *owner(const redisAsyncContext *context) { return static_cast<StoreConnection *>(context->data); }

} // namespace

StoreConnection::StoreConnection(net::any_io_executor executor, const SharedStoreSettings &settings,
                                 std::function<void(bool, const std::string &)> onHealth)
    : _executor(std::move(executor)), _settings(settings), _onHealth(std::move(onHealth)), _lostSignal(_executor),
      _pause(_executor) {}

StoreConnection::~StoreConnection() {
  // Setting _closing makes keepConnected leave its loop.
  _closing = true;
  if (auto *context = std::exchange(_context, nullptr)) {
    // data is cleared first, so the callbacks that redisAsyncFree runs find no owner and leave
    // this object alone.
    context->data = nullptr;
    redisAsyncFree(context); // answers every call still waiting with none
  }
}

void StoreConnection::start() {
  // An address needs no look-up: connect at once, so that the first call
  // finds the connection under way.
  beast::error_code notAnAddress;
  // The parse only tests whether the host is a literal address; the result is not used.
  net::ip::make_address(_settings.host, notAnAddress);
  std::string why;
  if (!notAnAddress) open(_settings.host, why);
  net::co_spawn(_executor, keepConnected(), net::detached);
}

Task<void> StoreConnection::keepConnected() {
  // The coroutine holds its own reference, so the connection lives as long as this loop runs.
  auto self = shared_from_this();
  auto pause = std::chrono::milliseconds(100);
  tcp::resolver resolver(_executor);
  while (!_closing) {
    std::string why;
    // start() may already have opened a context for a literal address.
    bool opened = _context != nullptr;
    if (!opened) {
      // hiredis would look the name up itself, blocking this thread.
      auto [ec, found] = co_await resolver.async_resolve(_settings.host, std::to_string(_settings.port), use_nothrow);
      if (ec || found.empty()) why = "the store's host name does not resolve";
      else opened = open(found.begin()->endpoint().address().to_string(), why);
    }
    if (opened) {
      try {
        if (!_settings.password.empty()) {
          // AUTH and SELECT go through call, so they share the call deadline. A timeout throws,
          // and an error reply sets `why`.
          auto login = co_await call({"AUTH", _settings.password});
          if (login.isError()) why = "the store refused the password";
        }
        if (why.empty()) {
          auto select = co_await call({"SELECT", std::to_string(_settings.database)});
          if (select.isError()) why = "the store refused the database number";
        }
      } catch (const std::exception &) {
        why = "the store did not answer";
      }
      // The context can be lost while AUTH and SELECT run, through onConnect or onDisconnect.
      if (why.empty() && !_context) why = "the connection to the store was lost";
      if (why.empty()) {
        // After a setup succeeds, the next retry starts from the shortest pause again.
        pause = std::chrono::milliseconds(100);
        // The timer never expires on its own; only lost() wakes this wait.
        _lostSignal.expires_at(net::steady_timer::time_point::max());
        co_await _lostSignal.async_wait(use_nothrow);
        why = "the connection to the store was lost";
      }
      // onDisconnect may already have cleared _context. The context is freed here only if it is
      // still held.
      if (auto *context = std::exchange(_context, nullptr)) {
        context->data = nullptr;
        redisAsyncFree(context);
      }
    }
    if (_closing) break;
    report(false, why);
    _pause.expires_after(pause);
    co_await _pause.async_wait(use_nothrow);
    // The pauses go 100, 200, 400, 800, 1600 ms, then stay at 2000 ms.
    pause = std::min<std::chrono::milliseconds>(pause * 2, std::chrono::seconds(2));
  }
}

bool StoreConnection::open(const std::string &address, std::string &why) {
  redisAsyncContext *context = redisAsyncConnect(address.c_str(), _settings.port);
  if (!context) {
    why = "out of memory";
    return false;
  }
  if (context->err) {
    why = std::string("cannot connect to the store: ") + context->errstr;
    redisAsyncFree(context);
    return false;
  }
  context->data = this;
  HiredisAsioEvents::attach(context, _executor);
  redisAsyncSetConnectCallback(context, &StoreConnection::onConnect);
  redisAsyncSetDisconnectCallback(context, &StoreConnection::onDisconnect);
  _context = context;
  return true;
}

void StoreConnection::onConnect(const redisAsyncContext *context, int status) {
  // A failed connect is freed by hiredis right after this.
  if (status != REDIS_OK)
    if (auto *self = owner(context)) {
      // With _context cleared, call throws at once instead of queueing commands on a failed
      // connection.
      self->_context = nullptr;
      self->lost();
    }
}

void StoreConnection::onDisconnect(const redisAsyncContext *context, int) {
  if (auto *self = owner(context)) {
    self->_context = nullptr;
    self->lost();
  }
}

void StoreConnection::lost() { _lostSignal.cancel(); }

void StoreConnection::report(bool reachable, const std::string &why) {
  // Only changes pass, so SharedStore's counter gets exactly one "up" for each "down" from this
  // connection.
  if (reachable == _reachable) return;
  _reachable = reachable;
  _onHealth(reachable, why);
}

void StoreConnection::onReply(redisAsyncContext *, void *reply, void *data) {
  // The unique_ptr takes back the heap shared_ptr made in call, so it is freed on every path.
  std::unique_ptr<std::shared_ptr<Pending>> hold(static_cast<std::shared_ptr<Pending> *>(data));
  Pending &pending = **hold;
  // No reply: the connection went before the answer came.
  if (reply) pending.reply = convert(*static_cast<redisReply *>(reply));
  pending.timer.cancel();
}

Task<StoreValue> StoreConnection::call(std::vector<std::string> args) {
  if (!_context) {
    report(false, "not connected to the store");
    // Work is waiting: try again now rather than at the end of the pause.
    _pause.cancel();
    throw StoreUnavailable();
  }
  auto pending = std::make_shared<Pending>(_executor);
  pending->timer.expires_after(_settings.callTimeout);
  std::vector<const char *> argv;
  std::vector<std::size_t> lengths;
  for (const auto &a : args) {
    argv.push_back(a.data());
    lengths.push_back(a.size());
  }
  // The heap copy keeps Pending alive until hiredis calls onReply, even if call has already
  // returned at the deadline.
  auto *hold = new std::shared_ptr<Pending>(pending);
  if (redisAsyncCommandArgv(_context, &StoreConnection::onReply, hold, static_cast<int>(argv.size()), argv.data(),
                            lengths.data()) != REDIS_OK) {
    delete hold;
    report(false, "the store's connection is closing");
    throw StoreUnavailable();
  }
  // A late answer, after the deadline, lands in `pending` and is dropped.
  co_await pending->timer.async_wait(use_nothrow);
  // An empty reply here means the deadline passed, or the connection went before the answer came.
  if (!pending->reply) {
    report(false, "the store did not answer in time");
    throw StoreUnavailable();
  }
  // An error reply says nothing yet: the caller knows what it means.
  if (!pending->reply->isError()) report(true, {});
  StoreValue value = std::move(*pending->reply);
  co_return value;
}

Task<StoreValue> StoreConnection::eval(const StoreScript &script, std::vector<std::string> keys, std::vector<std::string> args) {
  // The arguments are EVALSHA, the script's sha1, the number of keys, then the keys, then the
  // args.
  std::vector<std::string> argv{"EVALSHA", script.sha1(), std::to_string(keys.size())};
  for (auto &k : keys) argv.push_back(std::move(k));
  for (auto &a : args) argv.push_back(std::move(a));
  StoreValue reply = co_await call(argv);
  // NOSCRIPT means the store does not hold this script yet. It is sent again as EVAL with its full
  // source.
  if (reply.isError() && reply.text.rfind("NOSCRIPT", 0) == 0) {
    argv[0] = "EVAL";
    argv[1] = script.source();
    reply = co_await call(std::move(argv));
  }
  // Any other error reply, a failing script included, counts as the store being down. The log text
  // is cut to 200 characters.
  if (reply.isError()) {
    report(false, "a store script failed: " + reply.text.substr(0, 200));
    throw StoreUnavailable();
  }
  co_return reply;
}

} // namespace orvel::proxy
