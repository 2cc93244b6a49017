// Public keys by key id, read from the two published forms: a map of X.509
// certificates (Firebase ID tokens) or a JWK set (App Check).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/evp.h>

namespace orvel::proxy {

using PublicKey = std::shared_ptr<EVP_PKEY>;

enum class KeySetFormat { X509Certificates, Jwks };

class KeySet {
public:
  // nullopt when the document is not of the given form or holds no usable key.
  static std::optional<KeySet> parse(std::string_view document, KeySetFormat format);

  PublicKey find(const std::string &kid) const;
  std::size_t size() const { return _keys.size(); }

private:
  std::map<std::string, PublicKey, std::less<>> _keys;
};

// max-age of a Cache-Control value, nullopt when absent or no-store/no-cache.
std::optional<long> cacheControlMaxAge(std::string_view cacheControl);

} // namespace orvel::proxy
