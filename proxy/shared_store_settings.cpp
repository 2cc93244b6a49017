#include "shared_store_settings.h"

#include <cctype>

namespace orvel::proxy {

namespace {
std::optional<unsigned long> digits(const std::string &s, unsigned long max) {
  // Takes one to ten decimal digits and refuses values above max; for example "16" checked against
  // 15 gives nullopt.
  if (s.empty() || s.size() > 10) return std::nullopt;
  unsigned long n = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    n = n * 10 + static_cast<unsigned long>(c - '0');
  }
  if (n > max) return std::nullopt;
  return n;
}
} // namespace

std::optional<SharedStoreSettings> SharedStoreSettings::parseUrl(const std::string &url) {
  const std::string scheme = "redis://";
  if (url.compare(0, scheme.size(), scheme) != 0) return std::nullopt;
  std::string rest = url.substr(scheme.size());
  SharedStoreSettings s;
  if (auto slash = rest.find('/'); slash != std::string::npos) {
    auto db = digits(rest.substr(slash + 1), 15);
    if (!db) return std::nullopt;
    s.database = static_cast<unsigned>(*db);
    rest.resize(slash);
  }
  // A password never goes in the address (it would be logged with it).
  if (rest.find('@') != std::string::npos) return std::nullopt;
  std::string host = rest;
  // A bracketed host is an IPv6 literal: "[::1]:6380" gives the host "::1" and leaves ":6380" as
  // the rest.
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    if (close == std::string::npos) return std::nullopt;
    host = rest.substr(1, close - 1);
    rest = rest.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return std::nullopt;
  } else if (auto colon = rest.find(':'); colon != std::string::npos) {
    host = rest.substr(0, colon);
    rest = rest.substr(colon);
  } else {
    // Without a colon the default port 6379 stays.
    rest.clear();
  }
  if (!rest.empty()) {
    // substr(1) skips the colon; port 0 is refused.
    auto port = digits(rest.substr(1), 65535);
    if (!port || *port == 0) return std::nullopt;
    s.port = static_cast<unsigned short>(*port);
  }
  if (host.empty()) return std::nullopt;
  // An unbracketed colon was already split off as the port, so a colon gets this far only from the
  // bracketed form.
  for (char c : host)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':') return std::nullopt;
  s.host = host;
  return s;
}

} // namespace orvel::proxy
