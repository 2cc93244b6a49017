/*
 * Holds one RSA key per TestKey and exports it as a self-signed PEM certificate, a PEM private key
 * or a JWK, and signs compact tokens with RS256 over SHA-256. Copies of a TestKey share one
 * EVP_PKEY through the shared_ptr. A token is the base64url of each JSON dump joined by dots;
 * unsignedToken builds one with alg "none" and an empty signature segment.
 */
#include "test_keys.h"

#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "base64url.h"

namespace orvel::proxy::test {

namespace {
// BN_num_bytes gives the minimal big-endian length with no leading zero byte, the form a JWK's n
// and e take; the exponent 65537 becomes the three bytes 01 00 01.
std::string bnBytes(EVP_PKEY *key, const char *name) {
  BIGNUM *bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) throw std::runtime_error("key parameter");
  std::string out(static_cast<size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char *>(out.data()));
  BN_free(bn);
  return out;
}

// nlohmann::json objects keep their keys sorted, so the dumped header and payload list their
// fields in alphabetical order.
std::string segment(const nlohmann::json &j) { return base64UrlEncode(j.dump()); }
} // namespace

TestKey::TestKey(std::string kid) : _kid(std::move(kid)) {
  EVP_PKEY *key = EVP_RSA_gen(2048);
  if (!key) throw std::runtime_error("RSA key generation failed");
  _key.reset(key, EVP_PKEY_free);
}

std::string TestKey::certificatePem() const {
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  // Backdated an hour and valid for a year.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 365);
  X509_set_pubkey(cert.get(), _key.get());
  X509_NAME *name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("test"), -1, -1, 0);
  // Issuer equals subject, and it is signed with its own key.
  X509_set_issuer_name(cert.get(), name);
  X509_sign(cert.get(), _key.get(), EVP_sha256());
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(bio.get(), cert.get());
  char *data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

std::string TestKey::privateKeyPem() const {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_PrivateKey(bio.get(), _key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char *data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

nlohmann::json TestKey::jwk() const {
  return {{"kty", "RSA"},
          {"use", "sig"},
          {"alg", "RS256"},
          {"kid", _kid},
          {"n", base64UrlEncode(bnBytes(_key.get(), OSSL_PKEY_PARAM_RSA_N))},
          {"e", base64UrlEncode(bnBytes(_key.get(), OSSL_PKEY_PARAM_RSA_E))}};
}

std::string TestKey::sign(nlohmann::json header, const nlohmann::json &payload) const {
  // Fields already present are kept, so a test can pass a wrong alg, kid or typ to build a token
  // that must be refused.
  if (!header.contains("alg")) header["alg"] = "RS256";
  if (!header.contains("kid")) header["kid"] = _kid;
  if (!header.contains("typ")) header["typ"] = "JWT";
  std::string input = segment(header) + "." + segment(payload);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, _key.get());
  size_t len = 0;
  // The first call, with no buffer, only reports the largest signature length; the second writes
  // it, and resize trims to the length actually written.
  EVP_DigestSign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char *>(input.data()), input.size());
  std::string sig(len, '\0');
  EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char *>(sig.data()), &len,
                 reinterpret_cast<const unsigned char *>(input.data()), input.size());
  sig.resize(len);
  return input + "." + base64UrlEncode(sig);
}

std::string unsignedToken(const nlohmann::json &payload) {
  // The trailing dot leaves the signature segment empty.
  return segment({{"alg", "none"}, {"typ", "JWT"}}) + "." + segment(payload) + ".";
}

} // namespace orvel::proxy::test
