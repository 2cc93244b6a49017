#include "request_head.h"

#include <string>
#include <vector>

namespace orvel::proxy {

namespace {
// Every coding named over every Transfer-Encoding line, in order.
std::vector<std::string> transferCodings(const http::request_header<> &head) {
  std::vector<std::string> codings;
  auto [from, to] = head.equal_range(http::field::transfer_encoding);
  for (auto it = from; it != to && codings.size() <= 16; ++it) {
    for (auto coding : http::token_list(it->value())) codings.emplace_back(coding);
  }
  return codings;
}
} // namespace

std::optional<ProxyError> checkRequestHead(const http::request_header<> &head, unsigned maxFields) {
  unsigned fields = 0;
  for (auto it = head.begin(); it != head.end(); ++it)
    if (++fields > maxFields) return ProxyError(431, "headers_too_large", "request has too many header fields");

  const auto hosts = head.count(http::field::host);
  if (head.version() >= 11 && hosts == 0) return ProxyError::badRequest("HTTP/1.1 request without Host");
  if (hosts > 1) return ProxyError::badRequest("more than one Host");

  if (head.count(http::field::transfer_encoding) == 0) return std::nullopt;
  // Each end would take the body's length from another field.
  if (head.count(http::field::content_length) > 0) return ProxyError::badRequest("both Content-Length and Transfer-Encoding");
  // A body whose length cannot be told apart from the next request.
  const auto codings = transferCodings(head);
  if (codings.empty() || !beast::iequals(codings.back(), "chunked"))
    return ProxyError::badRequest("Transfer-Encoding must end in chunked");
  // An HTTP/1.0 recipient in front may not have read it as chunked.
  if (head.version() < 11) return ProxyError::badRequest("Transfer-Encoding in an HTTP/1.0 request");
  // Only chunked is undone here; a body still under another coding would
  // reach the routes as if it were plain.
  if (codings.size() > 1) {
    for (std::size_t i = 0; i + 1 < codings.size(); ++i)
      if (beast::iequals(codings[i], "chunked")) return ProxyError::badRequest("chunked applied more than once");
    return ProxyError(501, "not_implemented", "not_implemented: no transfer coding but chunked is accepted");
  }
  return std::nullopt;
}

} // namespace orvel::proxy
