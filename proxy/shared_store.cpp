/*
 * Gives each io_context of the instance one StoreConnection, kept in a map through weak pointers
 * so that a connection can end with its context, and runs scripts on it either awaited or
 * detached. Every connection reports its health changes to one counter, so the log says once that
 * the store is unreachable when the first connection goes down, and once that it is back when the
 * last one returns.
 */
#include "shared_store.h"

#include "store_unavailable.h"

namespace orvel::proxy {

SharedStore::SharedStore(SharedStoreSettings settings, Logger &logger) : _settings(std::move(settings)), _logger(logger) {}

std::shared_ptr<StoreConnection> SharedStore::connection(const net::any_io_executor &executor) {
  // The key is the address of the executor's execution context, so every executor of the same
  // io_context gets the same connection.
  const void *key = &net::query(executor, net::execution::context);
  std::lock_guard lock(_mutex);
  auto &slot = _connections[key];
  // An expired slot means the earlier connection ended with its context, so a new one is made in
  // its place.
  auto conn = slot.lock();
  if (!conn) {
    conn = std::make_shared<StoreConnection>(executor, _settings,
                                             [this](bool reachable, const std::string &why) { health(reachable, why); });
    conn->start();
    slot = conn;
  }
  return conn;
}

Task<StoreValue> SharedStore::eval(const StoreScript &script, std::vector<std::string> keys, std::vector<std::string> args) {
  auto executor = co_await net::this_coro::executor;
  auto conn = connection(executor);
  co_return co_await conn->eval(script, std::move(keys), std::move(args));
}

void SharedStore::evalDetached(const net::any_io_executor &executor, const StoreScript &script, std::vector<std::string> keys,
                               std::vector<std::string> args) {
  auto conn = connection(executor);
  net::co_spawn(
      executor,
      [conn, &script, keys = std::move(keys), args = std::move(args)]() mutable -> Task<void> {
        try {
          co_await conn->eval(script, std::move(keys), std::move(args));
        } catch (const std::exception &) {
          // Said in the log by the health report; the expiry frees the place.
        }
      },
      net::detached);
}

void SharedStore::health(bool reachable, const std::string &why) {
  if (!reachable) {
    // fetch_add returns the old count, so only the change from 0 to 1 logs a warning.
    if (_down.fetch_add(1) == 0)
      _logger.warning("shared store unreachable: paid work is refused with 503 until it answers again", {{"reason", why}});
  } else if (_down.fetch_sub(1) == 1) {
    _logger.info("shared store reachable again");
  }
}

} // namespace orvel::proxy
