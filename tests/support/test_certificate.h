#pragma once
// A self-signed certificate for 127.0.0.1 and localhost, made once per test
// process with the openssl tool, for FakeHttpServer's Https mode.
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>

namespace orvel::test {

class TestCertificate {
public:
  static const TestCertificate &instance();

  const QSslCertificate &certificate() const { return _certificate; }
  const QSslKey &privateKey() const { return _key; }
  // What a server presents: this certificate and its key.
  QSslConfiguration serverConfiguration() const;

private:
  TestCertificate();
  QSslCertificate _certificate;
  QSslKey _key;
};

// While alive, the process's default TLS configuration (which every client
// starts from) also trusts the test certificate.
class TrustTestCertificate {
public:
  TrustTestCertificate();
  ~TrustTestCertificate();
  TrustTestCertificate(const TrustTestCertificate &) = delete;
  TrustTestCertificate &operator=(const TrustTestCertificate &) = delete;

private:
  QSslConfiguration _previous;
};

} // namespace orvel::test
