// The Auth admin API of the test project on the loopback upstream, for a
// proxy with a service-account key: the token service that key names, and
// accounts:lookup, accounts:update and accounts:delete over records held in
// memory. It counts the look-ups it answers and can fail the next ones as
// an unreachable service does.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "fake_upstream.h"
#include "proxy_harness.h"
#include "test_keys.h"

namespace orvel::proxy::test {

class FakeAccountService {
public:
  explicit FakeAccountService(FakeUpstream &upstream);

  // The settings that point a proxy at this service.
  Env env() const;

  void addUser(const std::string &uid);
  std::optional<nlohmann::json> record(const std::string &uid) const;
  void setCustomAttributes(const std::string &uid, const std::string &attributes);

  int lookups() const { return _lookups.load(); }
  // The next `n` look-ups answer 503.
  void failLookups(int n) { _failing = n; }

private:
  FakeUpstream &_upstream;
  TestKey _key{"sa-key-1"};
  std::atomic<int> _lookups{0};
  std::atomic<int> _failing{0};
  mutable std::mutex _mutex;
  std::map<std::string, nlohmann::json> _users;
};

} // namespace orvel::proxy::test
