/*
 * Generates a new 2048-bit RSA key on each call, publishes its public half as a self-signed PEM
 * certificate in a one-entry JSON map under the key id "bench-key", and signs RS256 ID tokens with
 * the same key. The header of each token names that key id, which lets a verifier pick the
 * matching certificate from the map. certificate builds the map's value and sign produces each
 * token's signature; tokens are dated one minute back and expire 3000 s after now.
 */
#include "bench_keys.h"

#include <chrono>
#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "base64url.h"

namespace orvel::proxy::bench {

namespace {

// Version value 2 means X.509 v3. Validity runs from an hour ago to a day ahead, and subject and
// issuer share one name signed with the subject's own key, which makes the certificate
// self-signed; the PEM text is copied out of the memory BIO before the BIO is freed.
std::string certificate(EVP_PKEY *key) {
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24);
  X509_set_pubkey(cert.get(), key);
  X509_NAME *name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("bench"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_sign(cert.get(), key, EVP_sha256());
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(bio.get(), cert.get());
  char *data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

// Two calls: the first with a null buffer only yields the maximum signature size, the second
// writes the signature, and resize trims to the length actually written.
std::string sign(EVP_PKEY *key, const std::string &input) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key);
  size_t len = 0;
  EVP_DigestSign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char *>(input.data()), input.size());
  std::string sig(len, '\0');
  EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char *>(sig.data()), &len,
                 reinterpret_cast<const unsigned char *>(input.data()), input.size());
  sig.resize(len);
  return sig;
}

} // namespace

// Each token is base64url(header) "." base64url(claims) "." base64url(signature over the first two
// parts); user i gets uid "bench-user-i" as both user_id and sub, so `users` distinct identities
// share one key.
BenchCredentials makeCredentials(const std::string &projectId, int users) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
  if (!key) throw std::runtime_error("key generation failed");
  BenchCredentials c;
  c.keySetJson = nlohmann::json{{"bench-key", certificate(key.get())}}.dump();
  const long long now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string header = base64UrlEncode(R"({"alg":"RS256","kid":"bench-key","typ":"JWT"})");
  for (int i = 0; i < users; ++i) {
    std::string uid = "bench-user-" + std::to_string(i);
    nlohmann::json claims = {{"iss", "https://securetoken.google.com/" + projectId},
                             {"aud", projectId},
                             {"auth_time", now - 60},
                             {"user_id", uid},
                             {"sub", uid},
                             {"iat", now - 60},
                             {"exp", now + 3000},
                             {"firebase", {{"sign_in_provider", "password"}}}};
    std::string input = header + "." + base64UrlEncode(claims.dump());
    c.tokens.push_back(input + "." + base64UrlEncode(sign(key.get(), input)));
  }
  return c;
}

} // namespace orvel::proxy::bench
