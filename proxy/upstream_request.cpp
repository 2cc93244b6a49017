#include "upstream_request.h"

namespace orvel::proxy {

http::request<http::string_body> UpstreamRequest::toHttp() const {
  http::request<http::string_body> req{method, target, 11};
  req.set(http::field::host, url.hostHeader());
  req.set(http::field::user_agent, "orvel-proxy");
  // Relayed bytes must reach the client as the provider sent them.
  req.set(http::field::accept_encoding, "identity");
  for (const auto &[name, value] : headers) req.set(name, value);
  req.keep_alive(false);
  if (method != http::verb::get || !body.empty()) {
    req.body() = body;
    req.prepare_payload();
  }
  return req;
}

} // namespace orvel::proxy
