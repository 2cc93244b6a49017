/*
 * Parses configured upstream base URLs into scheme, host, port and path, rejecting anything
 * outside that shape. Also splits client request targets into a path and a decoded query map. Both
 * parsers read string_views and copy out only the parts they keep.
 */
#include "url.h"

#include <algorithm>
#include <cctype>

namespace orvel::proxy {

namespace {
bool validHost(std::string_view host) {
  if (host.empty()) return false;
  return std::all_of(host.begin(), host.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_'; });
}

bool validPort(std::string_view port) {
  // At most five digits, so stoi below cannot overflow; the range check then rejects 0 and values
  // such as 99999.
  if (port.empty() || port.size() > 5) return false;
  if (!std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); })) return false;
  int v = std::stoi(std::string(port));
  return v > 0 && v < 65536;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
} // namespace

std::string Url::hostHeader() const {
  // For example, https on 443 gives just the host, while http on 8080 gives "host:8080".
  bool defaultPort = (scheme == "https" && port == "443") || (scheme == "http" && port == "80");
  return defaultPort ? host : host + ":" + port;
}

std::string Url::text() const { return scheme + "://" + hostHeader() + path; }

std::optional<Url> Url::parse(std::string_view text) {
  Url url;
  auto sep = text.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  url.scheme = std::string(text.substr(0, sep));
  std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
  std::string_view rest = text.substr(sep + 3);
  if (rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  // The last colon splits host from port, so "h:8443" gives host h and port 8443; any colon left
  // in the host then fails validHost.
  auto colon = authority.rfind(':');
  if (colon != std::string_view::npos) {
    url.host = std::string(authority.substr(0, colon));
    url.port = std::string(authority.substr(colon + 1));
    if (!validPort(url.port)) return std::nullopt;
  } else {
    url.host = std::string(authority);
    url.port = url.tls() ? "443" : "80";
  }
  if (!validHost(url.host)) return std::nullopt;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  url.path = std::string(path);
  return url;
}

std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // A '%' needs two more characters: for "%4", i is 0 and the size is 2, so 0+2 >= 2 fails the
      // decode.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hexValue(text[i + 1]);
      int lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "%2F" gives 2*16+15 = 47, the byte '/'; any byte value, NUL included, can come out.
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

RequestTarget RequestTarget::parse(std::string_view target) {
  RequestTarget t;
  // The absolute form ("http://host/path?query") names the same resource as
  // its path and query; what host it names is no concern of the routes.
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() >= scheme.size() && std::equal(scheme.begin(), scheme.end(), target.begin(), [](char a, char b) {
          return a == std::tolower(static_cast<unsigned char>(b));
        })) {
      target.remove_prefix(scheme.size());
      const auto pathStart = target.find_first_of("/?");
      target = pathStart == std::string_view::npos ? std::string_view("/") : target.substr(pathStart);
      break;
    }
  }
  auto q = target.find('?');
  t.path = std::string(target.substr(0, q));
  if (q == std::string_view::npos) return t;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    // Empty pairs, as in "a=1&&b=2", are skipped; a pair without '=' gets an empty value.
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    // "q=a+b" gives q = "a b"; for a repeated key, map emplace keeps the first value.
    auto key = percentDecode(pair.substr(0, eq), true);
    auto value = percentDecode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), true);
    // An undecodable pair is dropped: the routes then see the value as missing.
    if (key && value) t.query.emplace(std::move(*key), std::move(*value));
  }
  return t;
}

} // namespace orvel::proxy
