/*
 * Builds a KeySet from a published key document: either a JSON object that maps key ids to PEM
 * certificates, or a JWK set whose RSA entries are rebuilt from their modulus and exponent. An
 * entry that cannot yield an RSA public key is skipped instead of failing the whole document.
 * cacheControlMaxAge reads how long a fetched document may be kept.
 */
#include "key_set.h"

#include <cctype>

#include <nlohmann/json.hpp>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "base64url.h"
#include "bounded_json.h"

namespace orvel::proxy {

namespace {

// The shared_ptr takes over the reference and frees it with EVP_PKEY_free once the last copy goes.
PublicKey wrap(EVP_PKEY *key) { return PublicKey(key, EVP_PKEY_free); }

PublicKey keyFromCertificate(const std::string &pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) return nullptr;
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  if (!cert) return nullptr;
  EVP_PKEY *key = X509_get_pubkey(cert.get());
  if (!key) return nullptr;
  // X509_get_pubkey hands back a new reference, so a non-RSA key is freed here before returning.
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return wrap(key);
}

PublicKey keyFromJwk(const nlohmann::json &jwk) {
  if (!jwk.is_object() || jwk.value("kty", "") != "RSA") return nullptr;
  // An absent alg is accepted; a present one must be RS256.
  if (jwk.contains("alg") && jwk.value("alg", "") != "RS256") return nullptr;
  auto n = base64UrlDecode(jwk.value("n", ""));
  auto e = base64UrlDecode(jwk.value("e", ""));
  // n and e are big-endian unsigned byte strings; missing, undecodable or empty ones fail.
  if (!n || !e || n->empty() || e->empty()) return nullptr;
  std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(
      BN_bin2bn(reinterpret_cast<const unsigned char *>(n->data()), static_cast<int>(n->size()), nullptr), BN_free);
  std::unique_ptr<BIGNUM, decltype(&BN_free)> be(
      BN_bin2bn(reinterpret_cast<const unsigned char *>(e->data()), static_cast<int>(e->size()), nullptr), BN_free);
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
  if (!bn || !be || !bld) return nullptr;
  if (!OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, be.get()))
    return nullptr;
  std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(bld.get()), OSSL_PARAM_free);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr),
                                                                  EVP_PKEY_CTX_free);
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
  EVP_PKEY *key = nullptr;
  // Builds a public-only key from the n and e parameters.
  if (EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) return nullptr;
  return wrap(key);
}

} // namespace

std::optional<KeySet> KeySet::parse(std::string_view document, KeySetFormat format) {
  auto j = parseBoundedJson(document);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  KeySet set;
  if (format == KeySetFormat::X509Certificates) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (!it->is_string()) continue;
      // Non-string values, and certificates that do not yield an RSA key, are skipped.
      if (auto key = keyFromCertificate(it->get<std::string>())) set._keys.emplace(it.key(), key);
    }
  } else {
    auto keys = j.find("keys");
    if (keys == j.end() || !keys->is_array()) return std::nullopt;
    for (const auto &jwk : *keys) {
      // Entries without a string kid, or with a use other than sig, are skipped; for a repeated
      // kid, emplace keeps the first key.
      if (!jwk.is_object() || !jwk.contains("kid") || !jwk["kid"].is_string()) continue;
      if (jwk.contains("use") && jwk.value("use", "") != "sig") continue;
      if (auto key = keyFromJwk(jwk)) set._keys.emplace(jwk["kid"].get<std::string>(), key);
    }
  }
  // A document with no usable key is treated as unreadable.
  if (set._keys.empty()) return std::nullopt;
  return set;
}

PublicKey KeySet::find(const std::string &kid) const {
  auto it = _keys.find(kid);
  // An unknown kid yields a null PublicKey.
  return it == _keys.end() ? nullptr : it->second;
}

std::optional<long> cacheControlMaxAge(std::string_view value) {
  std::string lower;
  for (char c : value) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  // Either directive anywhere in the value, in any letter case, means no lifetime at all.
  if (lower.find("no-store") != std::string::npos || lower.find("no-cache") != std::string::npos) return std::nullopt;
  auto pos = lower.find("max-age=");
  if (pos == std::string::npos) return std::nullopt;
  pos += 8;
  long v = 0;
  bool any = false;
  while (pos < lower.size() && std::isdigit(static_cast<unsigned char>(lower[pos]))) {
    v = v * 10 + (lower[pos] - '0');
    any = true;
    // Stops reading digits once the value passes a year, so a long digit run cannot overflow;
    // "public, max-age=3600" gives 3600.
    if (v > 365L * 24 * 3600) break;
    ++pos;
  }
  if (!any) return std::nullopt;
  return v;
}

} // namespace orvel::proxy
