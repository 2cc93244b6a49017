// Answers one client request: route, caller check, body, then the provider
// relay or the fal answer, and one log line.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "net.h"
#include "proxy_services.h"

namespace orvel::proxy {

using ClientParser = http::request_parser<http::string_body>;

class RequestHandler {
public:
  explicit RequestHandler(ProxyServices &services) : _services(services) {}

  // The request's head has been read into `parser`. Returns whether the
  // connection may carry another request; false leaves unread input that the
  // caller drains before closing.
  Task<bool> handle(beast::tcp_stream &stream, beast::flat_buffer &buffer, ClientParser &parser);

private:
  // Reads and drops the rest of a refused request's body when it is no
  // larger than the setting; true when it was read whole.
  Task<bool> discardBody(beast::tcp_stream &stream, beast::flat_buffer &buffer, ClientParser &parser);

  ProxyServices &_services;
};

// Writes a whole answer; false when the client is gone. The answer to HEAD
// (`headOnly`) ends after its head, so its body is not read as the next
// answer.
Task<bool> writeAnswer(beast::tcp_stream &stream, unsigned status, const std::string &contentType, std::string body,
                       unsigned version, bool keepAlive, const std::vector<std::pair<std::string, std::string>> &headers = {},
                       bool headOnly = false);

} // namespace orvel::proxy
