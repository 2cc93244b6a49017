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
// Tells a final absence, as the Secret Service does of an unlocked collection.
std::shared_ptr<InMemoryBackend> &memoryKeys() {
  static auto b = [] {
    auto keys = std::make_shared<InMemoryBackend>();
    keys->setAbsenceKnown(true);
    return keys;
  }();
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
  // The next write clears what the failed ones left: its own file and the
  // one it replaces stay.
  await(store->write("conv_all", text(threshold() * 2, 'm')));
  EXPECT_EQ(files().size(), 2);
  EXPECT_EQ(await(newStore()->read("conv_all")), text(threshold() * 2, 'm'));
}

// An empty answer for the data key that is no final absence (the keyring
// may answer so while it starts or is locked) fails the write: a new key
// would make every sealed value unreadable for good.
TEST_F(LargeValueStoreTest, AnEmptyAnswerForTheDataKeyThatIsNoFinalAbsenceFailsTheWrite) {
  struct Case {
    const char *name;
    bool withOtherFile; // a large value of another key already sealed
  };
  const Case cases[] = {
      {"a large value already sealed", true},
      {"no file yet", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    await(items->removeAll());
    await(dataKeys->removeAll());
    await(store->removeAll());
    const QString old = text(threshold() * 2, 'o');
    std::optional<QString> keyBefore;
    if (c.withOtherFile) {
      await(store->write("conv_all", old));
      keyBefore = memoryKeys()->value(FileBackedSecretStore::kDataKeyName);
      ASSERT_TRUE(keyBefore);
    }
    auto fresh = newStore();        // no copy of the key from an earlier call
    memoryKeys()->setEmptyReads(1); // never a final absence
    EXPECT_TRUE(errorIs<KeychainException>(failureOf(fresh->write("cache_big", text(threshold() * 2, 'n')))));
    memoryKeys()->setEmptyReads(0);
    EXPECT_EQ(memoryKeys()->value(FileBackedSecretStore::kDataKeyName), keyBefore) << "the data key is not replaced";
    if (c.withOtherFile) EXPECT_EQ(await(newStore()->read("conv_all")), old);
    // Tried again once the key reads (or is known to be absent), it succeeds.
    await(fresh->write("cache_big", text(threshold() * 2, 'n')));
    EXPECT_EQ(await(newStore()->read("cache_big")), text(threshold() * 2, 'n'));
    if (c.withOtherFile) EXPECT_EQ(await(newStore()->read("conv_all")), old);
  }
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
