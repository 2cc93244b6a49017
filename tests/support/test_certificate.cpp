/*
 * Makes the test certificate once per process by running openssl req in a temporary folder and
 * loading the key and certificate it writes. instance() keeps that single copy;
 * serverConfiguration presents it, and TrustTestCertificate adds it to the process-wide default
 * configuration, putting the earlier one back when destroyed.
 */
#include "support/test_certificate.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <stdexcept>

namespace orvel::test {

namespace {
QByteArray readAll(const QString &path) {
  QFile file(path);
  // Throwing here puts the missing file's path in the message, instead of leaving a null
  // certificate to explain later.
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString());
  return file.readAll();
}
} // namespace

TestCertificate::TestCertificate() {
  // The folder and both PEM files are deleted when dir leaves scope; only the loaded objects are
  // kept.
  QTemporaryDir dir;
  if (!dir.isValid()) throw std::runtime_error("TestCertificate: no temporary directory");
  const QString keyPath = dir.filePath(QStringLiteral("key.pem"));
  const QString certPath = dir.filePath(QStringLiteral("cert.pem"));
  QProcess openssl;
  openssl.start(QStringLiteral("openssl"),
                {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                 "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", keyPath, "-out", certPath});
  // A 60-second timeout, a crash or a nonzero exit each fail the build, with openssl's stderr in
  // the exception.
  if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
    throw std::runtime_error("TestCertificate: openssl req failed: " + openssl.readAllStandardError().toStdString());
  _certificate = QSslCertificate(readAll(certPath), QSsl::Pem);
  _key = QSslKey(readAll(keyPath), QSsl::Ec, QSsl::Pem);
  if (_certificate.isNull() || _key.isNull()) throw std::runtime_error("TestCertificate: cannot load what openssl made");
}

const TestCertificate &TestCertificate::instance() {
  // A function-local static: the first call runs openssl and later calls reuse the result; if the
  // constructor throws, the next call tries again.
  static const TestCertificate certificate;
  return certificate;
}

QSslConfiguration TestCertificate::serverConfiguration() const {
  QSslConfiguration configuration;
  configuration.setLocalCertificate(_certificate);
  configuration.setPrivateKey(_key);
  // The server asks nothing of its clients' certificates.
  configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
  return configuration;
}

TrustTestCertificate::TrustTestCertificate() : _previous(QSslConfiguration::defaultConfiguration()) {
  // Starting from the current default keeps every other setting, adding only the CA.
  QSslConfiguration configuration = _previous;
  configuration.addCaCertificate(TestCertificate::instance().certificate());
  QSslConfiguration::setDefaultConfiguration(configuration);
}

TrustTestCertificate::~TrustTestCertificate() { QSslConfiguration::setDefaultConfiguration(_previous); }

} // namespace orvel::test
