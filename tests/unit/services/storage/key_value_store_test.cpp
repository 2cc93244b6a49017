// The store as the lower layers see it (KeyValueStore), the retry of failed
// reads for data that must not be replaced, and what a failed write logs.
#include "platform/kv/failed_read_retry.h"
#include "storage_test_fixture.h"

#include <QLoggingCategory>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

// Offsets in milliseconds of four reads of one key: the first at 0 ms, then retries after waits of
// 50, 150 and 400 ms.
const std::vector<qint64> kFourReads{0, 50, 200, 600};

// Read times from the first read on.
std::vector<qint64> relative(std::vector<qint64> times) {
  // The loop runs from the back so that every later entry has times.front() subtracted before the
  // front becomes 0. For example, {1000, 1050, 1200, 1600} gives {0, 50, 200, 600}. Going forward
  // would zero the front first and leave the rest unchanged. An empty vector skips the loop.
  for (std::size_t i = times.size(); i-- > 0;) times[i] -= times.front();
  return times;
}

// Every message with its category and type, for the life of the object.
class CategoryLogCapture {
public:
  struct Line {
    QtMsgType type;
    QString category;
    QString text;
  };
  // lines() is static and shared by every instance, so it is cleared here. The handler must be a
  // captureless lambda because qInstallMessageHandler takes a plain function pointer. A null
  // category is stored as an empty string.
  CategoryLogCapture() {
    lines().clear();
    _previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
      lines().push_back({type, QString::fromLatin1(context.category ? context.category : ""), text});
    });
  }
  // Restores the earlier handler; the captured lines stay readable until the next capture clears
  // them.
  ~CategoryLogCapture() { qInstallMessageHandler(_previous); }
  static std::vector<Line> &lines() {
    static std::vector<Line> captured;
    return captured;
  }

private:
  QtMessageHandler _previous;
};

} // namespace

TEST_F(StorageTest, TheStoreAsKeyValueStoreTellsValueAbsentAndFailedApart) {
  std::shared_ptr<KeyValueStore> kv = std::make_shared<EnhancedSecureStorage>();
  store->put("auth_firebase_user", "{}");
  const ReadResult<QString> value = finish(kv->readValue("auth_firebase_user"));
  ASSERT_TRUE(value.hasValue());
  EXPECT_EQ(*value.value, "{}");

  EXPECT_TRUE(finish(kv->readValue("nothing")).isAbsent());
  // Even through KeyValueStore, an absent key is read four times before it counts as absent.
  EXPECT_EQ(relative(readTimes("nothing")), kFourReads); // the store's retries of empty answers

  store->setFailingKey(Op::Read, "auth_firebase_user");
  const ReadResult<QString> failed = finish(kv->readValue("auth_firebase_user"));
  EXPECT_TRUE(failed.isFailed());
  EXPECT_TRUE(failed.error.contains("injected read failure")) << failed.error.toStdString();

  EXPECT_TRUE(finish(kv->writeValue("k", "v")));
  EXPECT_EQ(store->value("k"), "v");
  EXPECT_TRUE(finish(kv->removeValue("k")));
  EXPECT_FALSE(store->value("k"));
  // Write and remove failures come back as false rather than as thrown errors.
  store->setFailing(Op::Write);
  store->setFailing(Op::Remove);
  EXPECT_FALSE(finish(kv->writeValue("k", "v")));
  EXPECT_FALSE(finish(kv->removeValue("k")));
}

TEST_F(StorageTest, AFailedReadIsTriedAgainOnTheStoresScheduleBeforeItCounts) {
  std::shared_ptr<KeyValueStore> kv = std::make_shared<EnhancedSecureStorage>();
  store->put("auth_firebase_user", "stored");
  store->setFailingKey(Op::Read, "auth_firebase_user");
  const ReadResult<QString> failed = finish(FailedReadRetry::read(time.timers(), kv, "auth_firebase_user"));
  EXPECT_TRUE(failed.isFailed());
  EXPECT_EQ(relative(readTimes("auth_firebase_user")), kFourReads);

  // The store comes back between two attempts: its value is used.
  store->clearCalls();
  auto p = probe(FailedReadRetry::read(time.timers(), kv, "auth_firebase_user"));
  // By 60 ms the reads at 0 and 50 have failed; the read at 200 ms meets the recovered store, so
  // only three reads happen.
  time.advance(60ms);
  store->setFailingKey(Op::Read, "auth_firebase_user", false);
  time.advance(1s);
  ASSERT_TRUE(p->done);
  ASSERT_TRUE(p->value->hasValue());
  EXPECT_EQ(*p->value->value, "stored");
  EXPECT_EQ(relative(readTimes("auth_firebase_user")), (std::vector<qint64>{0, 50, 200}));

  // Absent is an answer, not a failure: it is not tried again here.
  store->clearCalls();
  EXPECT_TRUE(finish(FailedReadRetry::read(time.timers(), kv, "nothing")).isAbsent());
  // These four reads are the store's own retries of empty answers; FailedReadRetry adds none for
  // an absent result.
  EXPECT_EQ(relative(readTimes("nothing")), kFourReads);
}

TEST_F(StorageTest, AFailedWriteIsLoggedWithItsKeyAndErrorNeverItsValue) {
  const QString secret = QStringLiteral("refresh-token-7f3a9c");
  store->setFailing(Op::Write);
  store->setFailing(Op::Remove);
  CategoryLogCapture log;
  EXPECT_FALSE(finish(EnhancedSecureStorage::setString("auth_firebase_user", secret)));
  // The settings warning names the key settings_data, not the secret; warnings[1] checks this.
  EXPECT_FALSE(finish(EnhancedSecureStorage::saveSettings(Json{{"linkedEmail", secret.toStdString()}})));
  EXPECT_FALSE(finish(EnhancedSecureStorage::remove("auth_device_id")));

  std::vector<QString> warnings;
  for (const auto &line : CategoryLogCapture::lines()) {
    EXPECT_FALSE(line.text.contains(secret)) << line.text.toStdString();
    // Every line, whatever its category or type, is checked for the secret; only orvel.storage
    // warnings are counted.
    if (line.category == "orvel.storage" && line.type == QtWarningMsg) warnings.push_back(line.text);
  }
  // One warning per failed call, in the order of the calls.
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_TRUE(warnings[0].contains("auth_firebase_user")) << warnings[0].toStdString();
  EXPECT_TRUE(warnings[0].contains("injected write failure")) << warnings[0].toStdString();
  EXPECT_TRUE(warnings[1].contains("settings_data")) << warnings[1].toStdString();
  EXPECT_TRUE(warnings[2].contains("auth_device_id")) << warnings[2].toStdString();
  EXPECT_TRUE(warnings[2].contains("injected remove failure")) << warnings[2].toStdString();
}
