/*
 * Gives each real-window test an isolated setup. SetUp skips without the Auth emulator or a
 * session bus, points secure storage at the keyring backend and empties it, and starts orvel-proxy
 * in front of the fake Claude upstream. Unless told otherwise, it also signs an anonymous user in
 * so the app finds a session. appEnvironment reads the proxy's address, so it works only after
 * SetUp has started the proxy. TearDown prints the proxy's and the kept app logs only when the
 * test failed.
 */
#include "support/e2e/real_window_fixture.h"

#include "core/errors.h"
#include "models/conversations_record.h"
#include "platform/firebase/firebase_auth.h"
#include "platform/keychain/secret_service_backend.h"
#include "services/storage/enhanced_secure_storage.h"
#include "services/storage/storage_keys.h"
#include "support/async_helpers.h"
#include "support/required_component.h"

#include <iostream>

namespace orvel::test {

RealWindowFixture::RealWindowFixture(QString anthropicKey, QString shotFolder, bool signInFirst)
    : _anthropicKey(std::move(anthropicKey)), _shotFolder(std::move(shotFolder)), _signInFirst(signInFirst) {}

void RealWindowFixture::SetUp() {
  emulatorHost = qEnvironmentVariable("FIREBASE_AUTH_EMULATOR_HOST");
  if (emulatorHost.isEmpty())
    ORVEL_SKIP_WITHOUT_COMPONENT() << "FIREBASE_AUTH_EMULATOR_HOST is not set (run under with-auth-emulator.sh)";
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
    ORVEL_SKIP_WITHOUT_COMPONENT() << "no session bus (run under with-keyring.sh)";
  shots = qEnvironmentVariable("ORVEL_E2E_SHOTS", QStringLiteral(ORVEL_E2E_SHOT_DIRECTORY));
  // With ORVEL_E2E_SHOTS unset, the build's default folder is used; a named subfolder keeps this
  // test's shots apart.
  if (!_shotFolder.isEmpty()) shots += QLatin1Char('/') + _shotFolder;
  ASSERT_TRUE(home.isValid());

  // This test's own keyring session: nothing from an earlier test stays.
  backend = openStore();
  EnhancedSecureStorage::setBackend(backend);
  // The store is emptied before the proxy starts and the app runs, so an earlier test's
  // conversations or session cannot leak in.
  ASSERT_TRUE(settle(backend->removeAll(), 30000)->done);

  proxy = std::make_unique<ProxyProcess>(proxyEnvironment());
  ASSERT_TRUE(proxy->start()) << "orvel-proxy did not start; its log:\n" << proxy->log().toStdString();
  if (_signInFirst) signIn();
}

void RealWindowFixture::TearDown() {
  upstream.release();
  if (HasFailure()) {
    if (proxy) std::cerr << "orvel-proxy log:\n" << proxy->log().toStdString() << std::endl;
    for (const QString &log : appLogs) std::cerr << "Orvel_AI log:\n" << log.toStdString() << std::endl;
  }
  // Destroying the ProxyProcess stops the child.
  proxy.reset();
  EnhancedSecureStorage::setBackend(nullptr);
}

std::shared_ptr<KeyValueBackend> RealWindowFixture::openStore() { return std::make_shared<SecretServiceBackend>(); }

void RealWindowFixture::signIn() {
  auto auth = FirebaseAuth::create(
      FirebaseAuth::Config{QStringLiteral("demo-api-key"), emulatorHost, nullptr, std::make_shared<EnhancedSecureStorage>()});
  auto signedIn = settle(auth->signInAnonymously(), 30000);
  ASSERT_TRUE(signedIn->done) << "no answer from the emulator";
  ASSERT_FALSE(signedIn->error) << errorText(signedIn->error).toStdString();
}

QProcessEnvironment RealWindowFixture::proxyEnvironment() const {
  QProcessEnvironment env = ProxyProcess::localEnvironment(emulatorHost);
  env.insert("ANTHROPIC_API_KEY", _anthropicKey);
  env.insert("ANTHROPIC_BASE_URL", upstream.url(QStringLiteral("/anthropic")).toString());
  return env;
}

QProcessEnvironment RealWindowFixture::appEnvironment() const {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Provider keys are stripped so the app can reach providers only through the proxy.
  for (const char *name : {"ANTHROPIC_API_KEY", "OPENAI_API_KEY", "GEMINI_API_KEY", "PERPLEXITY_API_KEY", "FAL_KEY"})
    env.remove(name);
  env.insert("ORVEL_PROXY_BASE_URL", proxy->baseUrl());
  env.insert("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")));
  env.insert("HOME", home.path());
  return env;
}

QList<Conversation> RealWindowFixture::storedConversations(const QString &typeKey) {
  auto read = settle(EnhancedSecureStorage::getStringChecked(QString::fromLatin1(storage_keys::kAllConversations)), 30000);
  EXPECT_TRUE(read->done && !read->error);
  // No stored value means nothing has been saved yet, which yields an empty list rather than a
  // failure.
  if (!read->done || read->error || !read->value->hasValue()) return {};
  const auto entries = ConversationsRecord::fromJsonText(read->value->value->toStdString());
  EXPECT_TRUE(entries.has_value());
  if (!entries) return {};
  // Entries are grouped by model type key, and the first matching entry wins.
  for (const auto &entry : *entries)
    if (entry.key == typeKey) return entry.conversations;
  return {};
}

} // namespace orvel::test
