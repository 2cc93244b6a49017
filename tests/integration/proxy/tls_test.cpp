// https upstreams: certificates are checked against the trust store and the
// host name. The store is the system's, here replaced by a test authority
// through SSL_CERT_FILE, which OpenSSL honours.
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "proxy_harness.h"
#include "test_certificates.h"

using namespace orvel::proxy;
using namespace orvel::proxy::test;

namespace {

// Writes `pem` to a temporary file and points SSL_CERT_FILE at it for its lifetime; on destruction
// it restores the earlier value, or unsets the variable when there was none, and deletes the file.
class TrustStore {
public:
  explicit TrustStore(const std::string &pem) {
    char name[] = "/tmp/orvel-proxy-ca-XXXXXX";
    // mkstemp creates a uniquely named file; its descriptor is closed and the file is written
    // through ofstream.
    int fd = mkstemp(name);
    close(fd);
    _path = name;
    std::ofstream(_path) << pem;
    const char *old = std::getenv("SSL_CERT_FILE");
    if (old) _old = old;
    setenv("SSL_CERT_FILE", _path.c_str(), 1);
  }
  ~TrustStore() {
    if (_old) setenv("SSL_CERT_FILE", _old->c_str(), 1);
    else unsetenv("SSL_CERT_FILE");
    std::remove(_path.c_str());
  }

private:
  std::string _path;
  std::optional<std::string> _old;
};

Reply chatOverTls(const std::string &baseUrl) {
  // A fresh harness is built for each call, after the trust store is set, with the Anthropic base
  // URL pointing at the given TLS fake.
  ProxyHarness h(nullptr, [&](ProxyConfig &c) { c.anthropic.baseUrl = *Url::parse(baseUrl); });
  return h.send(h.textRequest("anthropic", {{"model", "claude-sonnet-4-6"}}));
}

Task<void> answer(FakeExchange &ex) { co_await ex.respond(200, R"({"over":"tls"})"); }

} // namespace

TEST(Tls, VerifiedUpstreamServesAndUnverifiableOnesAnswer502) {
  TestAuthority trusted;
  TestAuthority stranger;
  TlsIdentity good = trusted.issue("IP:127.0.0.1,DNS:localhost");
  TlsIdentity otherName = trusted.issue("DNS:api.example.com");
  TlsIdentity untrusted = stranger.issue("IP:127.0.0.1");
  FakeUpstream goodServer(&good), otherNameServer(&otherName), untrustedServer(&untrusted);
  for (FakeUpstream *s : {&goodServer, &otherNameServer, &untrustedServer}) s->on("/", answer);
  // The store trusts only `trusted`: otherNameServer then fails on the host name, and
  // untrustedServer fails on its issuer.
  TrustStore store(trusted.certificatePem());

  Reply ok = chatOverTls(goodServer.baseUrl());
  EXPECT_EQ(ok.status, 200u) << ok.body;
  EXPECT_EQ(ok.body, R"({"over":"tls"})");
  EXPECT_EQ(goodServer.requests().back().target, "/v1/messages");

  for (FakeUpstream *bad : {&otherNameServer, &untrustedServer}) {
    Reply refused = chatOverTls(bad->baseUrl());
    EXPECT_EQ(refused.status, 502u);
    EXPECT_NE(refused.errorMessage().find("upstream_unavailable"), std::string::npos);
    // No recorded request shows the refusal came before any request reached the fake.
    EXPECT_TRUE(bad->requests().empty());
  }
}
