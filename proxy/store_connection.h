// One connection to the shared store, living on one executor (a worker's
// io_context) and used only from coroutines on it. It connects by itself,
// logs in and selects the database, and after a loss connects again with a
// growing pause. Every call has a deadline; a call that cannot be answered
// in time throws StoreUnavailable.
#pragma once

#include <hiredis/async.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net.h"
#include "shared_store_settings.h"
#include "store_script.h"
#include "store_value.h"

namespace orvel::proxy {

class StoreConnection : public std::enable_shared_from_this<StoreConnection> {
public:
  // `onHealth(false, why)`: calls stopped being answered; `onHealth(true)`:
  // they are again. Told on each change only.
  StoreConnection(net::any_io_executor executor, const SharedStoreSettings &settings,
                  std::function<void(bool reachable, const std::string &why)> onHealth);
  ~StoreConnection();
  // Begins connecting, and keeps the connection up from then on.
  void start();
  StoreConnection(const StoreConnection &) = delete;
  StoreConnection &operator=(const StoreConnection &) = delete;

  const net::any_io_executor &executor() const { return _executor; }

  // One command; an error reply is returned as such. Throws StoreUnavailable.
  Task<StoreValue> call(std::vector<std::string> args);
  // Runs `script` over `keys` with `args` (EVALSHA, EVAL when the server
  // does not know it yet). Throws StoreUnavailable, also on an error reply.
  Task<StoreValue> eval(const StoreScript &script, std::vector<std::string> keys, std::vector<std::string> args);

private:
  struct Pending;
  static void onConnect(const redisAsyncContext *context, int status);
  static void onDisconnect(const redisAsyncContext *context, int status);
  static void onReply(redisAsyncContext *context, void *reply, void *data);

  Task<void> keepConnected();
  bool open(const std::string &address, std::string &why);
  void lost();
  void report(bool reachable, const std::string &why);

  net::any_io_executor _executor;
  SharedStoreSettings _settings;
  std::function<void(bool, const std::string &)> _onHealth;
  redisAsyncContext *_context = nullptr;
  // Fires when the connection is lost, so that keepConnected opens another.
  net::steady_timer _lostSignal;
  // Between attempts to connect; a call cuts it short.
  net::steady_timer _pause;
  bool _closing = false;
  bool _reachable = true;
};

} // namespace orvel::proxy
