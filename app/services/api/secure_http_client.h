#pragma once
// Makes the HTTP clients of every AI service: 30 s to the answer's head,
// 60 s of silence inside a body. Each client belongs to its caller, which
// closes it. The composition root owns the one factory the services share.
#include "platform/http/http_client.h"

#include <functional>
#include <memory>

namespace orvel {

class SecureHttpClient {
public:
  using Factory = std::function<std::shared_ptr<HttpClient>(const HttpClient::Options &)>;

  static constexpr std::chrono::milliseconds kConnectionTimeout{30'000};
  static constexpr std::chrono::milliseconds kIdleTimeout{60'000};

  explicit SecureHttpClient(Factory factory = {});

  // The configured client; when making it fails, the same again, then the
  // platform's defaults, then the interface's default client (unguarded).
  std::shared_ptr<HttpClient> createClient();

private:
  Factory _factory;
};

} // namespace orvel
