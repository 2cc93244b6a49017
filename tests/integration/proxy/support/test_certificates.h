// A throw-away certificate authority and server certificates for TLS fakes.
#pragma once

#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "fake_upstream.h"

namespace orvel::proxy::test {

class TestAuthority {
public:
  TestAuthority();
  std::string certificatePem() const;
  // A server identity for the given subjectAltName, e.g. "IP:127.0.0.1".
  TlsIdentity issue(const std::string &subjectAltName) const;

private:
  std::shared_ptr<EVP_PKEY> _key;
  std::shared_ptr<X509> _cert;
};

} // namespace orvel::proxy::test
