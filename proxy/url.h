// Upstream addresses (configured base URLs) and the query of client requests.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvel::proxy {

struct Url {
  std::string scheme; // "http" or "https"
  std::string host;
  std::string port; // always set, the scheme's default when the URL has none
  std::string path; // without a trailing slash; empty for the root

  bool tls() const { return scheme == "https"; }
  // Host header value: the port only when it is not the scheme's default.
  std::string hostHeader() const;
  // Absolute form for logs and diagnostics; never holds a key.
  std::string text() const;

  // Parses "http[s]://host[:port][/path]". No query, fragment or user info.
  static std::optional<Url> parse(std::string_view text);
};

// Splits "path?query" and decodes the query (percent escapes, '+' as a space).
struct RequestTarget {
  std::string path;
  std::map<std::string, std::string, std::less<>> query;

  static RequestTarget parse(std::string_view target);
};

std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace);

} // namespace orvel::proxy
