#include "request_head.h"

#include <string>

namespace orvel::proxy {

namespace {
// The last coding named over every Transfer-Encoding line.
std::string lastTransferCoding(const http::request_header<> &head) {
  std::string last;
  auto [from, to] = head.equal_range(http::field::transfer_encoding);
  for (auto it = from; it != to; ++it) {
    for (auto coding : http::token_list(it->value())) last = std::string(coding);
  }
  return last;
}
}  // namespace

std::optional<ProxyError> checkRequestHead(const http::request_header<> &head, unsigned maxFields) {
  unsigned fields = 0;
  for (auto it = head.begin(); it != head.end(); ++it)
    if (++fields > maxFields) return ProxyError(431, "headers_too_large", "request has too many header fields");

  const auto hosts = head.count(http::field::host);
  if (head.version() >= 11 && hosts == 0) return ProxyError::badRequest("HTTP/1.1 request without Host");
  if (hosts > 1) return ProxyError::badRequest("more than one Host");

  // A body whose length cannot be told apart from the next request.
  if (head.count(http::field::transfer_encoding) > 0 && !beast::iequals(lastTransferCoding(head), "chunked"))
    return ProxyError::badRequest("Transfer-Encoding must end in chunked");
  return std::nullopt;
}

}  // namespace orvel::proxy
