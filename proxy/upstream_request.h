// A request the proxy sends upstream: always to a configured base URL, with
// the target built by the proxy itself.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "net.h"
#include "url.h"

namespace orvel::proxy {

struct UpstreamRequest {
  http::verb method = http::verb::post;
  Url url;            // scheme, host and port; url.path is already part of `target`
  std::string target; // path and query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  http::request<http::string_body> toHttp() const;
};

} // namespace orvel::proxy
