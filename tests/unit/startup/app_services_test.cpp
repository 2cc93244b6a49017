// The composition root builds every service once and wires the one store
// into the layers below it; it uninstalls what it installed when it goes.
#include "platform/crash/crash_reporter.h"
#include "platform/firebase/firebase_auth.h"
#include "platform/firebase/firebase_installations.h"
#include "platform/firebase/remote_config_client.h"
#include "platform/keychain/in_memory_backend.h"
#include "services/account/auth_service.h"
#include "services/catalogue/remote_model_config_service.h"
#include "services/storage/enhanced_secure_storage.h"
#include "startup/app_services.h"
#include "support/async_helpers.h"
#include "support/virtual_time.h"

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;

namespace {

using Op = InMemoryBackend::Op;

class AppServicesTest : public VirtualTimeTest {
protected:
  AppServicesConfig config() {
    AppServicesConfig c;
    c.timers = &time.timers();
    c.backend = backend;
    c.firebase = FirebaseOptions::forTesting(QUrl("http://127.0.0.1:9"));
    c.authEmulatorHost = QStringLiteral("127.0.0.1:9");
    c.functionsBaseUrl = QUrl("http://127.0.0.1:9/fn");
    return c;
  }
  std::shared_ptr<InMemoryBackend> backend = std::make_shared<InMemoryBackend>();
};

TEST_F(AppServicesTest, BuildsEachServiceOnceOverTheOneStore) {
  backend->put("auth_firebase_user",
               R"({"uid":"user-1","isAnonymous":true,"refreshToken":"r","backend":"emulator:127.0.0.1:9"})");
  {
    AppServices services(config());
    EXPECT_EQ(EnhancedSecureStorage::backend(), backend);
    EXPECT_EQ(services.keyValueBackend(), backend);
    ASSERT_TRUE(services.crashReporter());
    EXPECT_FALSE(services.crashReporter()->isActive()); // started by the start-up sequence
    EXPECT_EQ(services.remoteConfig()->installations(), services.installations());
    ASSERT_TRUE(services.authService());
    ASSERT_TRUE(services.remoteModelConfigService());
    ASSERT_TRUE(services.claudeModelService());
    ASSERT_TRUE(services.messageQueueHandler());
    EXPECT_EQ(backend->calls().size(), 0u); // building touches neither store nor network

    // Firebase reaches the store through the interface it was handed.
    auto restored = settle(services.firebaseAuth()->initialize(), 5000);
    ASSERT_TRUE(restored->done);
    ASSERT_TRUE(services.firebaseAuth()->currentUser());
    EXPECT_EQ(services.firebaseAuth()->currentUser()->uid, "user-1");
    EXPECT_EQ(backend->callCount(Op::Read, "auth_firebase_user"), 1);
  }
  EXPECT_NE(EnhancedSecureStorage::backend(), backend); // uninstalled with the root
}

} // namespace

TEST_F(AppServicesTest, TheProxyAndTheAccountFunctionsFollowADevelopmentProxy) {
  struct Case {
    QByteArray proxy;
    QString expected; // the base both use; empty: the build's
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"https://proxy.example.org/base/", "https://proxy.example.org/base"},
      // Plain http to another machine would carry the ID token in the clear.
      {"http://proxy.example.org", ""},
      {"", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.proxy.toStdString());
    // The root reads the environment once, when its settings are made.
    qputenv(ApiProxyConfig::kBaseUrlOverrideVariable, c.proxy);
    AppServicesConfig plain = config();
    qunsetenv(ApiProxyConfig::kBaseUrlOverrideVariable);
    plain.functionsBaseUrl.reset();
    AppServices services(std::move(plain));
    const QString url = services.functions()->urlOf(QStringLiteral("exportUserData")).toString();
    const QString text = services.proxyConfig()->textProxyUrl();
    if (c.expected.isEmpty()) {
      EXPECT_FALSE(url.startsWith("http://")) << url.toStdString();
      EXPECT_EQ(text, ApiProxyConfig::builtInBaseUrl() + "/proxyText");
    } else {
      EXPECT_EQ(url, c.expected + "/exportUserData");
      EXPECT_EQ(text, c.expected + "/proxyText");
    }
  }
}
