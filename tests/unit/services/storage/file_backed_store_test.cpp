// The store with large values in files, over the in-memory backend; the
// shared cases in large_value_store_cases.cpp run here too.
#include "large_value_store_fixture.h"
#include "platform/keychain/in_memory_backend.h"
#include "platform/keychain/keychain_exception.h"
#include "platform/keychain/keyring_record.h"
#include "storage_test_fixture.h"

using namespace orvel;
using namespace orvel::test;

namespace {
std::shared_ptr<InMemoryBackend> &memoryItems() {
  static auto b = std::make_shared<InMemoryBackend>();
  return b;
}
std::shared_ptr<InMemoryBackend> &memoryKeys() {
  static auto b = std::make_shared<InMemoryBackend>();
  return b;
}
} // namespace

QString LargeValueStoreTest::unavailableReason() { return QString(); }

LargeValueStoreTest::Backends LargeValueStoreTest::backends() { return {memoryItems(), memoryKeys()}; }

TEST_F(LargeValueStoreTest, AFailedWriteOfTheRecordKeepsTheOldValue) {
  const QString old = text(threshold() * 2, 'o');
  await(store->write("conv_all", old));
  memoryItems()->setFailingKey(InMemoryBackend::Op::Write, "conv_all");
  EXPECT_TRUE(errorIs<KeychainException>(failureOf(store->write("conv_all", text(threshold() * 2, 'n')))));
  EXPECT_TRUE(errorIs<KeychainException>(failureOf(store->write("conv_all", "small"))));
  memoryItems()->setFailingKey(InMemoryBackend::Op::Write, "conv_all", false);
  EXPECT_EQ(await(store->read("conv_all")), old);
  // The next write clears what the failed one left.
  await(store->write("conv_all", text(threshold() * 2, 'm')));
  EXPECT_EQ(files().size(), 1);
  EXPECT_EQ(await(newStore()->read("conv_all")), text(threshold() * 2, 'm'));
}

TEST_F(LargeValueStoreTest, EveryWriteSealsWithAFreshNonceUnderOneDataKey) {
  const QString value = text(threshold() * 2);
  await(store->write("a", value));
  await(store->write("b", value));
  EXPECT_EQ(memoryKeys()->items().size(), 1);
  QStringList names = files();
  ASSERT_EQ(names.size(), 2);
  QFile fa(filePath(names[0])), fb(filePath(names[1]));
  ASSERT_TRUE(fa.open(QIODevice::ReadOnly) && fb.open(QIODevice::ReadOnly));
  const QByteArray a = fa.readAll(), b = fb.readAll();
  EXPECT_EQ(a.size(), b.size());
  EXPECT_NE(a.mid(8, 12), b.mid(8, 12)) << "nonces";
  EXPECT_FALSE(a.contains(value.left(64).toUtf8())) << "no plain text on disk";
}

TEST_F(LargeValueStoreTest, AMalformedReferenceReadsAsAFailureNamingOnlyTheKey) {
  const std::vector<QString> records{
      QString(QChar(1)) + QStringLiteral("sealed-file:{"),
      QString(QChar(1)) + QStringLiteral("sealed-file:{\"file\":\"../../etc/passwd\",\"length\":1,\"sha256\":\"") +
          QString(64, QLatin1Char('0')) + QStringLiteral("\"}"),
      QString(QChar(1)) + QStringLiteral("sealed-file:{\"file\":3}"),
  };
  for (const QString &record : records) {
    SCOPED_TRACE(record.toStdString());
    memoryItems()->put("conv_all", record);
    LogCapture log;
    EXPECT_TRUE(errorIs<KeychainException>(failureOf(store->read("conv_all"))));
    ASSERT_EQ(LogCapture::lines().size(), 1u);
    EXPECT_TRUE(LogCapture::lines().front().contains(QStringLiteral("\"conv_all\"")));
  }
}

TEST_F(LargeValueStoreTest, TheLogOfAFailedReadCarriesNothingOfTheValue) {
  const QString value = QStringLiteral("secret-conversation ") + text(threshold());
  await(store->write("conv_all", value));
  QFile f(filePath(files().front()));
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  f.resize(f.size() - 3);
  f.close();
  LogCapture log;
  const std::exception_ptr error = failureOf(store->read("conv_all"));
  ASSERT_TRUE(error);
  ASSERT_EQ(LogCapture::lines().size(), 1u);
  for (const QString &text : {LogCapture::lines().front(), errorText(error)}) {
    EXPECT_TRUE(text.contains(QStringLiteral("conv_all"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("secret-conversation"))) << text.toStdString();
  }
}
