// A refusal or failure that becomes one JSON error answer to the client.
#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace orvel::proxy {

class ProxyError : public std::runtime_error {
public:
  // `message` is what the client sees; it must hold no secret and no
  // client content (it is also logged).
  ProxyError(unsigned status, std::string code, const std::string &message)
      : std::runtime_error(message), _status(status), _code(std::move(code)) {}

  unsigned status() const { return _status; }
  const std::string &code() const { return _code; }

  // {"error": {"code": ..., "message": ...}}
  std::string body() const;

  static ProxyError unauthenticated(const std::string &why);
  static ProxyError appCheckFailed(const std::string &why);
  static ProxyError badRequest(const std::string &why);
  static ProxyError notFound(const std::string &why);
  static ProxyError modelNotAllowed(const std::string &model);
  static ProxyError upstreamUnavailable(unsigned status, const std::string &why);

private:
  unsigned _status;
  std::string _code;
};

} // namespace orvel::proxy
