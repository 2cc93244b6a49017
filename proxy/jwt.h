// Compact JSON Web Tokens: splitting, decoding and RS256 signature checks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

namespace orvel::proxy {

struct Jwt {
  nlohmann::json header;
  nlohmann::json payload;
  std::string signingInput; // "header.payload" as sent
  std::string signature;    // raw bytes

  // nullopt unless the text is three base64url parts whose first two are
  // JSON objects.
  static std::optional<Jwt> parse(std::string_view token);

  std::string alg() const;
  std::string kid() const;

  bool verifyRs256(EVP_PKEY *key) const;
};

} // namespace orvel::proxy
