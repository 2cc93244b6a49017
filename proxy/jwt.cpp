/*
 * Splits a compact JWT at its two dots, decodes the first two parts as bounded JSON objects and
 * the third as raw signature bytes, and checks an RS256 signature over the header.payload text
 * exactly as it was received.
 */
#include "jwt.h"

#include <memory>

#include "base64url.h"
#include "bounded_json.h"

namespace orvel::proxy {

namespace {
std::optional<nlohmann::json> decodeObject(std::string_view part) {
  auto bytes = base64UrlDecode(part);
  if (!bytes) return std::nullopt;
  auto j = parseBoundedJson(*bytes);
  // A part that is not base64url, not bounded JSON or not an object yields nullopt.
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

std::string stringField(const nlohmann::json &j, const char *name) {
  auto it = j.find(name);
  // An absent or non-string field reads as an empty string.
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}
} // namespace

std::optional<Jwt> Jwt::parse(std::string_view token) {
  // Generous bound: real ID and App Check tokens are about 1 KiB.
  if (token.size() > 16 * 1024) return std::nullopt;
  auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  auto second = token.find('.', first + 1);
  // Exactly two dots are required; any further dot rejects the token.
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) return std::nullopt;
  auto header = decodeObject(token.substr(0, first));
  auto payload = decodeObject(token.substr(first + 1, second - first - 1));
  auto signature = base64UrlDecode(token.substr(second + 1));
  if (!header || !payload || !signature) return std::nullopt;
  Jwt jwt;
  jwt.header = std::move(*header);
  jwt.payload = std::move(*payload);
  // The signature covers the bytes as sent, not a re-encoding of the parsed JSON, so they are kept
  // verbatim.
  jwt.signingInput = std::string(token.substr(0, second));
  jwt.signature = std::move(*signature);
  return jwt;
}

std::string Jwt::alg() const { return stringField(header, "alg"); }
std::string Jwt::kid() const { return stringField(header, "kid"); }

bool Jwt::verifyRs256(EVP_PKEY *key) const {
  // Only RSA keys and non-empty signatures go on to verification.
  if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA || signature.empty()) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1) return false;
  int rc = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char *>(signingInput.data()), signingInput.size());
  // EVP_DigestVerify returns 1 only for a matching signature; 0 and negative error codes both
  // become false.
  return rc == 1;
}

} // namespace orvel::proxy
