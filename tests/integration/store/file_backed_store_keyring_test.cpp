// The store with large values in files over the real keyring daemon; the
// shared cases in unit/services/storage/large_value_store_cases.cpp run here too. The
// items live under service names of their own.
#include "orvel_build_settings.h"
#include "platform/keychain/secret_service_backend.h"
#include "support/keyring_session.h"
#include "unit/services/storage/large_value_store_fixture.h"

#include "core/errors.h"

#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;

namespace {
const QString kService = QString::fromUtf8(build::kKeyringService) + QStringLiteral(".tests.files");
} // namespace

QString LargeValueStoreTest::unavailableReason() {
  const QString reason = keyringUnavailableReason(kService);
  if (reason.isEmpty()) return reason;
  return QStringLiteral("no usable Secret Service (run under tests/support/with-keyring.sh): ") + reason;
}

LargeValueStoreTest::Backends LargeValueStoreTest::backends() {
  return {std::make_shared<SecretServiceBackend>(kService),
          std::make_shared<SecretServiceBackend>(kService + QStringLiteral(".files"))};
}

namespace {

// Runs the helper to its end or, given a write, kills it afterMs after that
// write (counted from 1) began.
QProcess::ExitStatus runHelper(const QString &folder, const QString &mode, qsizetype bytes, int write = 0, int afterMs = 0) {
  QProcess helper;
  helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  helper.start(QStringLiteral(ORVEL_LARGE_WRITE_HELPER),
               {kService, folder, mode, QStringLiteral("conv_all"), QString::number(bytes)});
  EXPECT_TRUE(helper.waitForStarted(30000));
  if (write > 0) {
    for (int begun = 0; begun < write;) {
      if (!helper.canReadLine() && !helper.waitForReadyRead(60000)) break;
      while (helper.canReadLine()) begun += helper.readLine().startsWith("writing") ? 1 : 0;
    }
    QThread::msleep(static_cast<unsigned long>(afterMs));
    helper.kill(); // SIGKILL
  }
  EXPECT_TRUE(helper.waitForFinished(120000));
  return helper.exitStatus();
}

} // namespace

TEST_F(LargeValueStoreTest, AProcessKilledDuringALargeWriteLeavesAWholeValue) {
  const qsizetype bytes = 4 << 20;
  const QString previous(bytes, QLatin1Char('p'));
  await(store->write("conv_all", previous));

  // Killed after the new file is in place, before the keyring names it.
  EXPECT_EQ(runHelper(folder(), QStringLiteral("before-reference"), bytes), QProcess::CrashExit);
  EXPECT_EQ(await(newStore()->read("conv_all")), previous);

  // Killed after the keyring names the new file, before the old one goes.
  EXPECT_EQ(runHelper(folder(), QStringLiteral("after-reference"), bytes), QProcess::CrashExit);
  EXPECT_EQ(await(newStore()->read("conv_all")), QString(bytes, QLatin1Char('n')));

  // Killed at whatever moment a write of a stream of writes has reached.
  const std::vector<QString> whole{QString(bytes, QLatin1Char('n')), QString(bytes, QLatin1Char('x')),
                                   QString(bytes, QLatin1Char('y'))};
  const std::vector<std::pair<int, int>> kills{{1, 0}, {1, 30}, {2, 0}, {2, 10}, {2, 40}, {2, 100}, {3, 200}};
  for (const auto &[write, afterMs] : kills) {
    SCOPED_TRACE(testing::Message() << "write " << write << ", " << afterMs << " ms");
    EXPECT_EQ(runHelper(folder(), QStringLiteral("loop"), bytes, write, afterMs), QProcess::CrashExit);
    const std::optional<QString> back = await(newStore()->read("conv_all"));
    ASSERT_TRUE(back);
    EXPECT_TRUE(std::find(whole.begin(), whole.end(), *back) != whole.end());
  }

  // The next write, from a new store as the helpers were, leaves only its
  // own file and the one it replaces.
  await(newStore()->write("conv_all", previous));
  EXPECT_EQ(files().size(), 2);
  EXPECT_EQ(await(newStore()->read("conv_all")), previous);
}
