// Where the state that several instances must agree on lives: a Redis
// server, given as SHARED_STORE_URL (redis://host:port/db), its password
// from SHARED_STORE_PASSWORD_FILE. Unset, each instance keeps that state in
// its own memory.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace orvel::proxy {

struct SharedStoreSettings {
  std::string host;
  unsigned short port = 6379;
  unsigned database = 0;
  std::string password; // empty: none
  // Each call's answer must come within this; else the store counts as down.
  std::chrono::milliseconds callTimeout{250};
  // How long a running paid call's place outlives its instance's last
  // renewal (an instance renews at a third of it).
  std::chrono::seconds placeLease{60};

  // None for text that is not redis://host[:port][/db].
  static std::optional<SharedStoreSettings> parseUrl(const std::string &url);
};

} // namespace orvel::proxy
