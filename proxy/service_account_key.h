// A Google service-account key (the JSON file the console hands out) and the
// signed assertion with which it is exchanged for an access token
// (OAuth 2.0 JWT bearer grant, RS256).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <openssl/evp.h>

#include "clock.h"
#include "url.h"

namespace orvel::proxy {

class ServiceAccountKey {
public:
  // nullopt unless the text holds "client_email", an RSA "private_key" in
  // PEM form and an http(s) "token_uri".
  static std::optional<ServiceAccountKey> parse(const std::string &json);

  const std::string &clientEmail() const { return _clientEmail; }
  const Url &tokenUrl() const { return _tokenUrl; }
  // The token address as the assertion's audience names it.
  const std::string &tokenUri() const { return _tokenUri; }

  // header.claims.signature, valid for one hour from `now`.
  std::string assertion(Clock::TimePoint now, const std::string &scope) const;

private:
  std::string _clientEmail;
  std::string _keyId;
  std::string _tokenUri;
  Url _tokenUrl;
  std::shared_ptr<EVP_PKEY> _key;
};

} // namespace orvel::proxy
