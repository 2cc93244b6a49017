/*
 * Tests the typed getters and setters of the secure storage over the in-memory backend on virtual
 * time. A read that gets no value is retried on a fixed schedule before answering none, unless the
 * backend knows the key is absent, and a read failure stops retrying at once. Checked reads report
 * Value, Absent or Failed. Setters answer false on failure and keep the old value.
 */
#include "platform/keychain/keychain_exception.h"
#include "storage_test_fixture.h"

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {
// These are the virtual-time moments of the four reads an absent key gets. The gaps are 50, 150
// and 400 ms, so the answer comes at 600 ms.
const std::vector<qint64> kFourReads{0, 50, 200, 600};
}

// Only "true", in any case, is true, and any other present text is false rather than none. An
// integer needs the whole text to parse within qint64, so "12a" and one past the largest qint64
// give none. JSON accepts only objects, so "[1,2]" gives none.
TEST_F(StorageTest, TypedReadsDecodeTheStoredText) {
  struct Case {
    const char *stored;
    std::optional<bool> asBool;
    std::optional<qint64> asInt;
    std::optional<Json> asJson;
  };
  const std::vector<Case> cases{
      {"TRUE", true, std::nullopt, std::nullopt},
      {"true", true, std::nullopt, std::nullopt},
      {"yes", false, std::nullopt, std::nullopt},
      {"false", false, std::nullopt, std::nullopt},
      {"12", false, 12, std::nullopt},
      {"-7", false, -7, std::nullopt},
      {"12a", false, std::nullopt, std::nullopt},
      {"9223372036854775808", false, std::nullopt, std::nullopt}, // past qint64
      {"", false, std::nullopt, std::nullopt},
      {"[1,2]", false, std::nullopt, std::nullopt},
      {"{\"a\":[1,{\"b\":null}],\"z\":1.5}", false, std::nullopt, Json::parse(R"({"a":[1,{"b":null}],"z":1.5})")},
      {"{\"a\":", false, std::nullopt, std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stored);
    store->put("k", c.stored);
    // The calls are cleared per case, so the count below covers just this case's four getter
    // calls, one read each since the key is present.
    store->clearCalls();
    EXPECT_EQ(finish(EnhancedSecureStorage::getString("k")), QString(c.stored));
    EXPECT_EQ(finish(EnhancedSecureStorage::getBool("k")), c.asBool);
    EXPECT_EQ(finish(EnhancedSecureStorage::getInt("k")), c.asInt);
    EXPECT_EQ(finish(EnhancedSecureStorage::getJson("k")), c.asJson);
    // A value of the wrong kind is decoded once, never retried.
    EXPECT_EQ(store->callCount(Op::Read), 4);
  }
}

TEST_F(StorageTest, AbsentKeyIsNoneAfterFourReadsAt0_50_200_600ms) {
  // The read is still pending at 599 ms and done at 600 ms, the moment of the fourth read. Five
  // more seconds bring no fifth read.
  auto p = probe(EnhancedSecureStorage::getBool("prefs_onboarding_complete"));
  time.advance(599ms);
  EXPECT_FALSE(p->done);
  time.advance(1ms);
  ASSERT_TRUE(p->done);
  EXPECT_EQ(*p->value, std::nullopt);
  EXPECT_EQ(readTimes("prefs_onboarding_complete"), kFourReads);
  time.advance(5s);
  EXPECT_EQ(store->callCount(Op::Read), 4);
}

TEST_F(StorageTest, AnAbsenceTheStoreKnowsIsFinalAtOnceWhileATransientMissIsStillRetried) {
  // The backend now reports a missing key as known to be missing, so a getter answers after one
  // read with no waiting.
  store->setAbsenceKnown(true);
  // A key that is simply not stored: one read, answered without waiting.
  auto absent = probe(EnhancedSecureStorage::getStringChecked("auth_linked_email"));
  ASSERT_TRUE(absent->done);
  EXPECT_TRUE(absent->value->isAbsent());
  auto flag = probe(EnhancedSecureStorage::getConsentDialogShown());
  ASSERT_TRUE(flag->done);
  EXPECT_EQ(*flag->value, std::nullopt);
  time.advance(5s);
  EXPECT_EQ(readTimes("auth_linked_email"), (std::vector<qint64>{0}));
  EXPECT_EQ(store->callCount(Op::Read, "prefs_consent_dialog_shown"), 1);

  // An empty answer the store cannot vouch for is still read again.
  store->put("k", "41");
  // The next two reads answer empty despite the stored "41". The store does not vouch for that
  // emptiness, so retries go on and the third read, at t0 plus 200 ms, finds the value. t0 is
  // needed because virtual time has already moved on.
  store->setEmptyReads(2);
  const qint64 t0 = time.nowMillis();
  auto p = probe(EnhancedSecureStorage::getInt("k"));
  time.advance(200ms);
  ASSERT_TRUE(p->done);
  EXPECT_EQ(*p->value, 41);
  EXPECT_EQ(readTimes("k"), (std::vector<qint64>{t0, t0 + 50, t0 + 200}));
}

TEST_F(StorageTest, RetryTakesTheFirstValueThatAppears) {
  store->put("k", "41");
  store->setEmptyReads(2);
  // The third read, at 200 ms, returns 41, so the read planned for 600 ms never happens.
  auto p = probe(EnhancedSecureStorage::getInt("k"));
  time.advance(200ms);
  ASSERT_TRUE(p->done);
  EXPECT_EQ(*p->value, 41);
  EXPECT_EQ(readTimes("k"), (std::vector<qint64>{0, 50, 200}));
}

TEST_F(StorageTest, FailedReadIsNoneAtOnceButCheckedReadsTellItFromAbsent) {
  store->put("conv_all", R"({"AIServiceType.claude":[]})");
  store->put("wrong_kind", "[1]");

  auto value = finish(EnhancedSecureStorage::getAllConversationsChecked());
  EXPECT_EQ(value.status, ReadStatus::Value);
  EXPECT_EQ(value.value, Json::parse(R"({"AIServiceType.claude":[]})"));
  EXPECT_EQ(finish(EnhancedSecureStorage::getJsonChecked("missing")).status, ReadStatus::Absent);
  // Present but unreadable is Failed: a caller must not write over it.
  EXPECT_EQ(finish(EnhancedSecureStorage::getJsonChecked("wrong_kind")).status, ReadStatus::Failed);
  EXPECT_EQ(finish(EnhancedSecureStorage::getStringChecked("missing")).status, ReadStatus::Absent);

  store->setFailing(Op::Read);
  store->clearCalls();
  auto p = probe(EnhancedSecureStorage::getAllConversations());
  ASSERT_TRUE(p->done); // no retries after a failure
  EXPECT_EQ(*p->value, std::nullopt);
  // A failed read is not retried. The plain getter hides the failure as none after one read.
  EXPECT_EQ(store->callCount(Op::Read), 1);

  auto failed = finish(EnhancedSecureStorage::getAllConversationsChecked());
  EXPECT_TRUE(failed.isFailed());
  EXPECT_FALSE(failed.value.has_value());
  // The checked read keeps the failure as text that starts with the exception's type name.
  EXPECT_TRUE(failed.error.startsWith("KeychainException: ")) << failed.error.toStdString();
  EXPECT_TRUE(finish(EnhancedSecureStorage::getStringChecked("conv_all")).isFailed());
}

TEST_F(StorageTest, CheckedConversationsReadNeverAnswersAbsentForAStoredRecord) {
  // Written by another encoder: a title cut through an emoji, escaped.
  store->put("conv_all", R"({"AIServiceType.claude":[{"id":"c1","title":"Trip \ud83d","messages":[]}]})");
  auto read = finish(EnhancedSecureStorage::getAllConversationsChecked());
  ASSERT_EQ(read.status, ReadStatus::Value);
  // The escaped lone high surrogate decodes to U+FFFD, bytes EF BF BD in UTF-8, so the record
  // still reads as Value.
  EXPECT_EQ(read.value->at("AIServiceType.claude").at(0).at("title"), "Trip \xEF\xBF\xBD");

  // Cut-off JSON, non-JSON, a non-object and an empty text are all Failed with an error for both
  // checked reads, never Absent.
  for (const char *bad : {R"({"AIServiceType.claude":[)", "not json", "[1]", ""}) {
    SCOPED_TRACE(bad);
    store->put("conv_all", bad);
    const auto result = finish(EnhancedSecureStorage::getAllConversationsChecked());
    EXPECT_EQ(result.status, ReadStatus::Failed);
    EXPECT_FALSE(result.error.isEmpty());
    EXPECT_EQ(finish(EnhancedSecureStorage::getJsonChecked("conv_all")).status, ReadStatus::Failed);
  }
}

TEST_F(StorageTest, FailureOnALaterRetryEndsTheReadAsFailed) {
  // The read at 0 ms finds nothing. Reads fail from 10 ms on, so the retry at 50 ms ends the read
  // as Failed, and no read happens at 200 or 600 ms.
  auto p = probe(EnhancedSecureStorage::getJsonChecked("settings_data"));
  time.advance(10ms);
  store->setFailing(Op::Read);
  time.advance(40ms);
  ASSERT_TRUE(p->done);
  EXPECT_TRUE(p->value->isFailed());
  EXPECT_EQ(readTimes("settings_data"), (std::vector<qint64>{0, 50}));
}

TEST_F(StorageTest, SettersStoreTheTextFormsAndAnswerFalseOnFailure) {
  // Booleans and integers are stored as their plain text.
  EXPECT_TRUE(finish(EnhancedSecureStorage::setString("s", "héllo")));
  EXPECT_TRUE(finish(EnhancedSecureStorage::setBool("b", false)));
  EXPECT_TRUE(finish(EnhancedSecureStorage::setInt("i", -1234567890123)));
  EXPECT_TRUE(finish(EnhancedSecureStorage::setJson("j", Json::parse(R"({"z":1,"a":[true,null,2.5]})"))));
  EXPECT_EQ(store->value("s"), "héllo");
  EXPECT_EQ(store->value("b"), "false");
  EXPECT_EQ(store->value("i"), "-1234567890123");
  EXPECT_EQ(store->value("j"), R"({"z":1,"a":[true,null,2.5]})"); // key order kept

  // Only objects are stored as JSON; nothing of the old value is lost.
  EXPECT_FALSE(finish(EnhancedSecureStorage::setJson("j", Json::array({1, 2}))));
  EXPECT_EQ(store->value("j"), R"({"z":1,"a":[true,null,2.5]})");

  store->setFailing(Op::Write);
  // While writes fail, each setter answers false and the earlier value stays.
  EXPECT_FALSE(finish(EnhancedSecureStorage::setString("s", "x")));
  EXPECT_FALSE(finish(EnhancedSecureStorage::setBool("b", true)));
  EXPECT_FALSE(finish(EnhancedSecureStorage::setJson("j", Json::object())));
  EXPECT_EQ(store->value("s"), "héllo");
}

TEST_F(StorageTest, RemoveAndClearAll) {
  store->put("a", "1");
  store->put("b", "2");
  EXPECT_TRUE(finish(EnhancedSecureStorage::remove("a")));
  // Removing a key that was never stored still answers true.
  EXPECT_TRUE(finish(EnhancedSecureStorage::remove("never-there")));
  EXPECT_EQ(store->items().keys(), QStringList{"b"});

  store->setFailing(Op::Remove);
  EXPECT_FALSE(finish(EnhancedSecureStorage::remove("b")));
  store->setFailing(Op::RemoveAll);
  // A failing clear answers false and removes nothing. setFailing with false lifts the failure.
  EXPECT_FALSE(finish(EnhancedSecureStorage::clearAll()));
  EXPECT_EQ(store->items().size(), 1);
  store->setFailing(Op::RemoveAll, false);
  EXPECT_TRUE(finish(EnhancedSecureStorage::clearAll()));
  EXPECT_TRUE(store->items().isEmpty());
}

TEST_F(StorageTest, WritesIssuedTogetherApplyInOrder) {
  std::vector<std::shared_ptr<TaskProbe<bool>>> pending;
  // Seven writes to one key are queued before any of them runs. The final "last" shows they
  // applied in the order issued, the remove included.
  for (int i = 0; i < 5; ++i) pending.push_back(probe(EnhancedSecureStorage::setInt("n", i)));
  pending.push_back(probe(EnhancedSecureStorage::remove("n")));
  pending.push_back(probe(EnhancedSecureStorage::setString("n", "last")));
  time.flush();
  for (const auto &p : pending) EXPECT_TRUE(p->done && *p->value);
  EXPECT_EQ(store->value("n"), "last");
}
