/*
 * Builds an in-memory RSA certificate authority and issues server certificates from it as PEM for
 * fakes served over TLS. The authority's self-signed certificate and key are made once at
 * construction; each issue call generates a fresh key, names the authority as issuer, adds the
 * requested subjectAltName and signs with the authority's key, returning certificate and private
 * key PEM.
 */
#include "test_certificates.h"

#include <stdexcept>

#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace orvel::proxy::test {

namespace {

// A 2048-bit RSA key, owned by the shared_ptr with EVP_PKEY_free as its deleter.
std::shared_ptr<EVP_PKEY> newKey() {
  EVP_PKEY *key = EVP_RSA_gen(2048);
  if (!key) throw std::runtime_error("key generation");
  return {key, EVP_PKEY_free};
}

void addExtension(X509 *cert, X509 *issuer, int nid, const std::string &value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Issuer and subject certificates are both given, so extensions referring to either key can be
  // computed.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("certificate extension");
  // X509_add_ext stores its own copy, so the local extension is freed.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

std::shared_ptr<X509> newCert(EVP_PKEY *subjectKey, const char *cn, long serial) {
  X509 *cert = X509_new();
  // The version field counts from zero: 2 means X.509 v3, which extensions need.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Backdated an hour and valid a day, so a slightly skewed clock still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24);
  X509_set_pubkey(cert, subjectKey);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(cn), -1, -1,
                             0);
  return {cert, X509_free};
}

std::string pem(X509 *cert) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(bio.get(), cert);
  char *data = nullptr;
  // data points into the BIO's memory, so it is copied into the string before the BIO is freed.
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

} // namespace

TestAuthority::TestAuthority() : _key(newKey()) {
  _cert = newCert(_key.get(), "Orvel Test CA", 1);
  // Issuer equals subject: a self-signed root.
  X509_set_issuer_name(_cert.get(), X509_get_subject_name(_cert.get()));
  addExtension(_cert.get(), _cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(_cert.get(), _cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  X509_sign(_cert.get(), _key.get(), EVP_sha256());
}

std::string TestAuthority::certificatePem() const { return pem(_cert.get()); }

TlsIdentity TestAuthority::issue(const std::string &subjectAltName) const {
  auto key = newKey();
  // Every issued certificate has serial 2; the root has 1.
  auto cert = newCert(key.get(), "fake upstream", 2);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(_cert.get()));
  addExtension(cert.get(), _cert.get(), NID_subject_alt_name, subjectAltName);
  addExtension(cert.get(), _cert.get(), NID_ext_key_usage, "serverAuth");
  X509_sign(cert.get(), _key.get(), EVP_sha256());

  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char *data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return {pem(cert.get()), std::string(data, static_cast<size_t>(len))};
}

} // namespace orvel::proxy::test
