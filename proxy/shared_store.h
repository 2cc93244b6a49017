// The shared store of the instance: one connection per worker executor
// (a request's calls never cross threads), made when a worker first needs
// it. Says once in the log when the store stops answering, and once when it
// answers again on every connection.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "logger.h"
#include "net.h"
#include "shared_store_settings.h"
#include "store_connection.h"

namespace orvel::proxy {

class SharedStore {
public:
  SharedStore(SharedStoreSettings settings, Logger &logger);

  // Runs `script` on the calling coroutine's executor's connection.
  // Throws StoreUnavailable. Scripts are statics: they outlive every call.
  Task<StoreValue> eval(const StoreScript &script, std::vector<std::string> keys, std::vector<std::string> args);
  // The same without waiting, on `executor`: for giving places back, whose
  // expiry frees them anyway when this never arrives.
  void evalDetached(const net::any_io_executor &executor, const StoreScript &script, std::vector<std::string> keys,
                    std::vector<std::string> args);

  // The connection of `executor`, made on first use.
  std::shared_ptr<StoreConnection> connection(const net::any_io_executor &executor);

private:
  void health(bool reachable, const std::string &why);

  SharedStoreSettings _settings;
  Logger &_logger;
  std::mutex _mutex;
  // Each connection belongs to its executor's io_context (its own task keeps
  // it), and ends with it.
  std::unordered_map<const void *, std::weak_ptr<StoreConnection>> _connections;
  // Connections whose calls go unanswered: the instance says the store is
  // away when the first goes, and back when the last returns.
  std::atomic<int> _down{0};
};

} // namespace orvel::proxy
