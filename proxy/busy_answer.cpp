/*
 * Builds the whole 503 response, from status line to JSON body with its Content-Length, on the
 * first call, and returns that same string afterwards.
 */
#include "busy_answer.h"

#include "proxy_error.h"

namespace orvel::proxy {

const std::string &connectionBusyAnswer() {
  static const std::string answer = [] {
    const std::string body = ProxyError(503, "server_busy", "server_busy: too many connections, try again shortly").body();
    return "HTTP/1.1 503 Service Unavailable\r\nServer: orvel-proxy\r\nContent-Type: application/json\r\n"
           "Retry-After: 5\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }();
  return answer;
}

} // namespace orvel::proxy
