// A Secret Service that cannot be reached is a failure, never "absent".
// Its own process: the session bus address must be set before anything in
// the process connects to a bus.
#include "platform/keychain/keychain_exception.h"
#include "platform/keychain/secret_service_backend.h"
#include "services/storage/enhanced_secure_storage.h"
#include "support/async_helpers.h"
#include "support/virtual_time.h"

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;

namespace {
constexpr int kSafetyNetMs = 60000;
}

TEST(UnreachableSecretService, EveryOperationFailsAndCheckedReadsSayFailed) {
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvel-no-bus");
  auto backend = std::make_shared<SecretServiceBackend>(QStringLiteral("orvel.tests.unreachable"));

  auto read = settle(backend->read("conv_all"), kSafetyNetMs);
  ASSERT_TRUE(read->done);
  ASSERT_TRUE(read->error);
  EXPECT_TRUE(errorIs<KeychainException>(read->error));
  EXPECT_TRUE(errorText(read->error).startsWith("KeychainException: Secret Service read of \"conv_all\" failed: "))
      << errorText(read->error).toStdString();

  EnhancedSecureStorage::setBackend(backend);
  // A failed read ends at once: virtual time never moves here, so a retry
  // delay would never end.
  VirtualTime time;
  const auto checked = settle(EnhancedSecureStorage::getAllConversationsChecked(), kSafetyNetMs);
  ASSERT_TRUE(checked->done);
  EXPECT_TRUE(checked->value->isFailed());
  EXPECT_EQ(*settle(EnhancedSecureStorage::getAllConversations(), kSafetyNetMs)->value, std::nullopt);
  EXPECT_FALSE(*settle(EnhancedSecureStorage::setString("k", "v"), kSafetyNetMs)->value);
  EXPECT_FALSE(*settle(EnhancedSecureStorage::remove("k"), kSafetyNetMs)->value);
  EXPECT_FALSE(*settle(EnhancedSecureStorage::clearAll(), kSafetyNetMs)->value);
  const auto mark = settle(EnhancedSecureStorage::markMigrationCompleted(), kSafetyNetMs);
  ASSERT_TRUE(mark->done);
  EXPECT_TRUE(errorIs<KeychainException>(mark->error));
  EnhancedSecureStorage::setBackend(nullptr);
}
