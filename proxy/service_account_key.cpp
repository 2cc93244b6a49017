/*
 * parse reads a service-account JSON text into a key that holds its strings and an OpenSSL private
 * key behind a shared pointer. parse fails as a whole on a missing field, a token URI that does
 * not parse or a key that is not RSA. assertion builds a JWT header and claim set and
 * base64url-encodes both. It then signs the joined text with RS256 through EVP_DigestSign.
 */
#include "service_account_key.h"

#include <nlohmann/json.hpp>
#include <openssl/bio.h>
#include <openssl/pem.h>

#include "base64url.h"
#include "bounded_json.h"

namespace orvel::proxy {

namespace {
std::string field(const nlohmann::json &j, const char *name) {
  auto it = j.find(name);
  // A field that is missing or is not a string reads as empty, and parse then treats it as absent.
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}
} // namespace

std::optional<ServiceAccountKey> ServiceAccountKey::parse(const std::string &json) {
  auto j = parseBoundedJson(json);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  ServiceAccountKey k;
  k._clientEmail = field(j, "client_email");
  k._keyId = field(j, "private_key_id");
  k._tokenUri = field(j, "token_uri");
  const std::string pem = field(j, "private_key");
  if (k._clientEmail.empty() || pem.empty() || k._tokenUri.empty()) return std::nullopt;
  auto url = Url::parse(k._tokenUri);
  if (!url) return std::nullopt;
  k._tokenUrl = *url;

  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  EVP_PKEY *key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  if (!key) return std::nullopt;
  // _key takes ownership before the RSA check, so a key that is not RSA is also freed when parse
  // returns nullopt.
  k._key.reset(key, EVP_PKEY_free);
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return std::nullopt;
  return k;
}

std::string ServiceAccountKey::assertion(Clock::TimePoint now, const std::string &scope) const {
  const long long t = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  nlohmann::json header = {{"alg", "RS256"}, {"typ", "JWT"}};
  if (!_keyId.empty()) header["kid"] = _keyId;
  // exp is iat plus 3600, and aud is the token URI exactly as the file writes it.
  nlohmann::json claims = {{"iss", _clientEmail}, {"scope", scope}, {"aud", _tokenUri}, {"iat", t}, {"exp", t + 3600}};
  const std::string input = base64UrlEncode(header.dump()) + "." + base64UrlEncode(claims.dump());

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The first EVP_DigestSign call, with a null buffer, only reports the largest signature size.
  // The second call signs, and length then holds the real size.
  std::size_t length = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, _key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char *>(input.data()), input.size()) != 1)
    throw std::runtime_error("cannot sign the service-account assertion");
  std::string signature(length, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char *>(signature.data()), &length,
                     reinterpret_cast<const unsigned char *>(input.data()), input.size()) != 1)
    throw std::runtime_error("cannot sign the service-account assertion");
  signature.resize(length);
  return input + "." + base64UrlEncode(signature);
}

} // namespace orvel::proxy
