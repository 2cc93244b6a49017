// RSA signing keys for tests: published as an X.509 map or a JWK set, and
// used to sign tokens the way Google's issuers do.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

namespace orvel::proxy::test {

class TestKey {
public:
  explicit TestKey(std::string kid);

  const std::string &kid() const { return _kid; }
  std::string certificatePem() const;
  nlohmann::json jwk() const;
  std::string privateKeyPem() const;
  EVP_PKEY *key() const { return _key.get(); }

  // header.payload.signature with the given header (alg/kid added unless set).
  std::string sign(nlohmann::json header, const nlohmann::json &payload) const;

private:
  std::string _kid;
  std::shared_ptr<EVP_PKEY> _key;
};

// An unsigned token as the Auth emulator issues it.
std::string unsignedToken(const nlohmann::json &payload);

} // namespace orvel::proxy::test
