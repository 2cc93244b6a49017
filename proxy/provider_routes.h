// Turns a client's "/proxyText" or "/proxyImage" request into the request for
// the provider it names, with the server's key. Only the configured base URLs
// are ever addressed; the client chooses a model from the allow-list, nothing
// else of the address.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "model_allow_list.h"
#include "net.h"
#include "proxy_config.h"
#include "upstream_request.h"

namespace orvel::proxy {

struct ProviderRoute {
  UpstreamRequest upstream;
  std::string provider;
  std::string model;
};

using ClientRequest = http::request<http::string_body>;

class ProviderRoutes {
public:
  ProviderRoutes(const ProxyConfig &config, const ModelAllowList &models) : _config(config), _models(models) {}

  // Throw ProxyError: 400 for a malformed request, 403 "model not allowed",
  // 503 "upstream_unavailable" when the provider has no key here.
  ProviderRoute text(const ClientRequest &request) const;
  ProviderRoute image(const ClientRequest &request) const;

  // Gemini requests say nothing about streaming: the answer is streamed as
  // server-sent events unless the client asks for JSON only.
  static bool geminiWantsStream(const ClientRequest &request);

private:
  const Upstream &keyed(const Upstream &upstream, const std::string &provider) const;

  const ProxyConfig &_config;
  const ModelAllowList &_models;
};

// Letters, digits, '.', '_', '-' and, when allowed, single '/' between parts.
bool isSafeModelId(std::string_view model, bool allowSlash);

} // namespace orvel::proxy
