// Reads a request's body after its head: each piece within the read time
// limit, the whole at a minimum average rate, and its bytes counted against
// one budget shared by every connection, so that many slow uploads at once
// cannot hold more memory than the budget.
// A chunked body's trailer fields are dropped: none may pass for a field
// of the head.
#pragma once

#include <atomic>
#include <cstddef>

#include "net.h"
#include "proxy_config.h"

namespace orvel::proxy {

class BodyMemoryBudget {
public:
  explicit BodyMemoryBudget(std::size_t limit) : _limit(limit) {}
  BodyMemoryBudget(const BodyMemoryBudget &) = delete;
  BodyMemoryBudget &operator=(const BodyMemoryBudget &) = delete;

  // The part one body holds; given back when it goes away.
  class Lease {
  public:
    explicit Lease(BodyMemoryBudget &budget) : _budget(budget) {}
    ~Lease() { _budget._held.fetch_sub(_mine); }
    Lease(const Lease &) = delete;
    Lease &operator=(const Lease &) = delete;
    // False, holding what it held, when `bytes` would pass the budget.
    bool growTo(std::size_t bytes);

  private:
    BodyMemoryBudget &_budget;
    std::size_t _mine = 0;
  };

  std::size_t held() const { return _held.load(); }

private:
  const std::size_t _limit;
  std::atomic<std::size_t> _held{0};
};

enum class BodyRead { Complete, TooLarge, ClientGone };

// Throws ProxyError: 408 "request_timeout" for a body too slow, 400 for one
// whose framing is broken (a malformed chunk), 503 "server_busy" when the
// budget is spent. The parser's body limit is the caller's.
Task<BodyRead> readRequestBody(beast::tcp_stream &stream, beast::flat_buffer &buffer,
                               http::request_parser<http::string_body> &parser, const ProxyConfig::ConnectionLimits &limits,
                               BodyMemoryBudget &budget);

} // namespace orvel::proxy
