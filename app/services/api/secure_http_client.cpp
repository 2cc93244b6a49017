#include "services/api/secure_http_client.h"

namespace orvel {

SecureHttpClient::SecureHttpClient(Factory factory)
    : _factory(factory ? std::move(factory) : Factory([](const HttpClient::Options &o) { return HttpClient::create(o); })) {}

std::shared_ptr<HttpClient> SecureHttpClient::createClient() {
  HttpClient::Options configured;
  configured.connectTimeout = kConnectionTimeout;
  configured.idleTimeout = kIdleTimeout;
  // A failed construction leaves nothing half-built behind (the factory
  // returns a whole client or throws), so each step simply tries again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      return _factory(configured);
    } catch (...) {}
  }
  try {
    return _factory(HttpClient::Options{});
  } catch (...) {}
  return HttpClient::create();
}

} // namespace orvel
