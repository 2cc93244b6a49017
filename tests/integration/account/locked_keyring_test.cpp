// The real keyring, locked after the account was stored (as at a login
// whose keyring stays locked): start-up signs nothing up, writes nothing
// and reports the account unavailable. Runs in a keyring session of its
// own (CMake wraps it in with-keyring.sh) since it locks the collection.
#include "account_test_support.h"
#include "platform/firebase/callable_functions.h"
#include "platform/firebase/firebase_auth.h"
#include "platform/keychain/secret_service_backend.h"
#include "services/account/auth_service.h"
#include "services/storage/enhanced_secure_storage.h"
#include "support/fake_http_server.h"

#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include "support/required_component.h"

using namespace orvel;
using namespace orvel::test;

namespace {

const QString kService = QStringLiteral("orvel.tests.locked-keyring");
const QString kSessionKey = QStringLiteral("auth_firebase_user");

// One Secret Service call through dbus-send; its printed reply.
QString secretsCall(const QString &path, const QString &method, const QStringList &args) {
  QProcess process;
  QStringList all{"--session", "--print-reply", "--dest=org.freedesktop.secrets", path, method};
  all += args;
  process.start(QStringLiteral("dbus-send"), all);
  if (!process.waitForFinished(30000) || process.exitCode() != 0) {
    ADD_FAILURE() << method.toStdString() << ": " << process.readAllStandardError().toStdString();
    return {};
  }
  return QString::fromUtf8(process.readAllStandardOutput());
}

QStringList objectPaths(const QString &reply) {
  QStringList paths;
  static const QRegularExpression pattern(QStringLiteral("object path \"([^\"]+)\""));
  for (auto it = pattern.globalMatch(reply); it.hasNext();) paths << it.next().captured(1);
  return paths;
}

// The items of the session key: unlocked ones first, then locked ones.
std::pair<QStringList, QStringList> sessionItems() {
  const QString reply = secretsCall("/org/freedesktop/secrets", "org.freedesktop.Secret.Service.SearchItems",
                                    {QStringLiteral("dict:string:string:service,%1,key,%2").arg(kService, kSessionKey)});
  // The reply holds two arrays: unlocked, then locked.
  const int split = reply.indexOf(QStringLiteral("]"));
  return {objectPaths(reply.left(split)), objectPaths(reply.mid(split))};
}

QString modifiedOf(const QString &item) {
  return secretsCall(item, "org.freedesktop.DBus.Properties.Get", {"string:org.freedesktop.Secret.Item", "string:Modified"})
      .section(QStringLiteral("uint64"), 1)
      .trimmed();
}

class LockedKeyringTest : public VirtualTimeTest {
protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) ORVEL_SKIP_WITHOUT_COMPONENT() << "no session bus";
    backend = std::make_shared<SecretServiceBackend>(kService);
    EnhancedSecureStorage::setBackend(backend);
    server.route("POST", "/identitytoolkit.googleapis.com/v1/accounts:signUp",
                 FakeHttpResponse::json(R"({"localId":"user-new","idToken":"i","refreshToken":"r","expiresIn":"3600"})"));
  }
  void TearDown() override { EnhancedSecureStorage::setBackend(nullptr); }

  int signUps() const {
    int n = 0;
    for (const auto &request : server.requests()) n += request.path.endsWith("accounts:signUp") ? 1 : 0;
    return n;
  }

  FakeHttpServer server;
  std::shared_ptr<SecretServiceBackend> backend;
};

TEST_F(LockedKeyringTest, ALockedKeyringAtStartLeavesTheStoredAccountAlone) {
  const QString session =
      QStringLiteral(R"({"uid":"user-1","isAnonymous":true,"refreshToken":"refresh-1","backend":"emulator:127.0.0.1:%1"})")
          .arg(server.port());
  run(time, backend->write(kSessionKey, session));
  const auto [before, none] = sessionItems();
  ASSERT_EQ(before.size(), 1);
  ASSERT_TRUE(none.isEmpty());
  const QString modified = modifiedOf(before.first());

  const QString collection =
      objectPaths(secretsCall("/org/freedesktop/secrets", "org.freedesktop.Secret.Service.ReadAlias", {"string:default"}))
          .value(0);
  ASSERT_FALSE(collection.isEmpty());
  secretsCall("/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
              {QStringLiteral("array:objpath:%1").arg(collection)});
  ASSERT_TRUE(failureOf(time, backend->read(kSessionKey)).contains("KeychainException")) << "the keyring did not lock";
  // Nothing found in a locked collection is no final answer: the store
  // reads such a key again on its schedule.
  const KeyValueBackend::Lookup missing = run(time, backend->lookup(QStringLiteral("auth_linked_email")));
  EXPECT_EQ(missing.value, std::nullopt);
  EXPECT_FALSE(missing.absenceKnown);

  auto auth = FirebaseAuth::create(FirebaseAuth::Config{
      "key", QStringLiteral("127.0.0.1:%1").arg(server.port()), {}, std::make_shared<EnhancedSecureStorage>()});
  auto service = AuthService::create(
      auth, CallableFunctions::create(CallableFunctions::Config{"r", "p", "d", server.url("/fn"), auth, {}, {}}));
  run(time, service->initialize());
  EXPECT_EQ(signUps(), 0);
  EXPECT_TRUE(service->isAccountUnavailable());
  EXPECT_FALSE(service->isSignedIn());

  // The one stored item is still there, unchanged since it was written.
  const auto [unlocked, locked] = sessionItems();
  EXPECT_TRUE(unlocked.isEmpty());
  ASSERT_EQ(locked, before);
  EXPECT_EQ(modifiedOf(locked.first()), modified);
  service->dispose();
}

} // namespace
