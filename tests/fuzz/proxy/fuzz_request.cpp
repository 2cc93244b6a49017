// A client's request as the proxy reads it: the HTTP head and body, the
// target and its query, the tokens in the headers and the body as JSON, as a
// callable request and as a multipart form.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bounded_json.h"
#include "callable_protocol.h"
#include "jwt.h"
#include "multipart_form.h"
#include "net.h"
#include "proxy_error.h"
#include "url.h"

using namespace orvel::proxy;

namespace {

std::string_view bearer(std::string_view value) {
  constexpr std::string_view kPrefix = "Bearer ";
  return value.starts_with(kPrefix) ? value.substr(kPrefix.size()) : value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  http::request_parser<http::string_body> parser;
  parser.header_limit(16 * 1024);
  parser.body_limit(1024 * 1024);
  parser.eager(true);
  // Fed as the session reads: piece by piece until the message is done.
  // After "need more" the session puts again only once more bytes came,
  // and the input holds no more.
  beast::error_code ec;
  std::size_t used = 0;
  while (!parser.is_done() && used < size) {
    const std::size_t n = parser.put(net::buffer(data + used, size - used), ec);
    if (ec == http::error::need_more) {
      ec = {};
      break;
    }
    if (ec || n == 0) break;
    used += n;
  }
  if (ec || !parser.is_header_done()) return 0;
  auto &request = parser.get();

  const auto target = RequestTarget::parse(request.target());
  (void)target;
  (void)Jwt::parse(bearer(request[http::field::authorization]));
  (void)Jwt::parse(request["X-Firebase-AppCheck"]);

  const std::string &body = request.body();
  try {
    auto object = parseJsonObject(body, JsonLimits{});
    (void)object.textWithout({"model"});
  } catch (const ProxyError &) {}
  try {
    auto callable = callableData(request[http::field::content_type], body, JsonLimits{});
    (void)callable.dump();
  } catch (const ProxyError &) {}
  (void)MultipartForm::parse(request[http::field::content_type], body);
  return 0;
}
