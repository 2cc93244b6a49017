/*
 * Checks start-up recovery of a pending record of changes kept under "_wal_pending":
 * EnhancedSecureStorage::checkAndRecoverWal either replays the record's operations onto plain keys
 * or discards the record, and in every tested path it removes the record. Each test installs an
 * InMemoryBackend, seeds plain keys and the record, runs recovery to completion through finish,
 * then compares the backend's items and counted calls with what is expected. Injected read, write
 * and remove failures show two things. A failed step ends the replay without a log line, while a
 * failed removal is logged once and never thrown. The last test runs recovery twice to show that a
 * record is replayed at most once.
 */
#include "storage_test_fixture.h"

using namespace orvel;
using namespace orvel::test;

namespace {

using Items = QMap<QString, QString>;

// Keys present before every recovery; the record's operations touch them.
const Items kBefore{{"a", "old-a"}, {"b", "old-b"}, {"c", "old-c"}};

// Returns a copy of items with each change applied in order: a present value inserts or overwrites
// its key, and std::nullopt removes it. For example, with(kBefore, {{"a", "x"}, {"b",
// std::nullopt}}) gives {a: x, c: old-c}, while kBefore itself stays untouched for the next case.
Items with(Items items, std::initializer_list<std::pair<QString, std::optional<QString>>> changes) {
  for (const auto &[key, value] : changes) {
    if (value) items.insert(key, *value);
    else items.remove(key);
  }
  return items;
}

} // namespace

// Each case stores one record text and gives the full item map expected afterwards. An expected
// map equal to kBefore means the record was discarded and nothing was written. No expected map
// holds "_wal_pending", so every case also checks that the record was removed.
TEST_F(StorageTest, WalRecoveryReplaysOrDiscardsAndAlwaysDeletesTheRecord) {
  struct Case {
    const char *name;
    const char *record;
    Items after;
  };
  // These cases pin down the rules. Only an integer version 1 is replayed: 2, absent, null, a
  // string or 1.0 all discard. A present operationCount must equal the number of operations, so 3
  // for two operations or -1 discards, while an absent or null count replays everything. A string
  // value is written as it stands and any other value as compact JSON; a null or missing value
  // removes the key, as "a" and "b" show in the value-kinds case.
  const std::vector<Case> cases{
      {"version 2 is discarded", R"({"version":2,"operationCount":1,"operations":{"a":{"value":"x"}}})", kBefore},
      {"version absent is discarded", R"({"operationCount":1,"operations":{"a":{"value":"x"}}})", kBefore},
      {"count mismatch is discarded", R"({"version":1,"operationCount":3,"operations":{"a":{"value":"x"},"b":{"value":"y"}}})",
       kBefore},
      {"negative count is discarded", R"({"version":1,"operationCount":-1,"operations":{}})", kBefore},
      {"count absent replays all", R"({"version":1,"operations":{"a":{"value":"x"},"b":{"value":"y"}}})",
       with(kBefore, {{"a", "x"}, {"b", "y"}})},
      {"null count replays all", R"({"version":1,"operationCount":null,"operations":{"a":{"value":"x"},"b":{"value":"y"}}})",
       with(kBefore, {{"a", "x"}, {"b", "y"}})},
      {"null version is discarded", R"({"version":null,"operationCount":1,"operations":{"a":{"value":"x"}}})", kBefore},
      {"null operations replay nothing", R"({"version":1,"operationCount":0,"operations":null})", kBefore},
      {"matching count replays", R"({"version":1,"operationCount":1,"operations":{"new":{"value":"n"}}})",
       with(kBefore, {{"new", "n"}})},
      {"value kinds",
       R"({"version":1,"operationCount":8,"operations":{)"
       R"("i":{"value":5},"t":{"value":true},"l":{"value":[1,2]},"a":{"value":null},)"
       R"("b":{},"r":{"value":1.5},"o":{"value":{"k":"v","n":[]}},"s":{"value":"text"}}})",
       with(kBefore, {{"i", "5"},
                      {"t", "true"},
                      {"l", "[1,2]"},
                      {"a", std::nullopt},
                      {"b", std::nullopt},
                      {"r", "1.5"},
                      {"o", R"({"k":"v","n":[]})"},
                      {"s", "text"}})},
      {"no operations member", R"({"version":1})", kBefore},
      {"invalid JSON", R"({"version":1,"operations":{"a":{"value":"x"})", kBefore},
      {"record is no object", R"([{"version":1}])", kBefore},
      {"version of the wrong kind", R"({"version":"1","operations":{"a":{"value":"x"}}})", kBefore},
      {"real version", R"({"version":1.0,"operations":{"a":{"value":"x"}}})", kBefore},
      {"count of the wrong kind", R"({"version":1,"operationCount":"1","operations":{"a":{"value":"x"}}})", kBefore},
      {"operations of the wrong kind", R"({"version":1,"operations":[{"a":{"value":"x"}}]})", kBefore},
      // The whole record is checked first: a bad member stops every write.
      {"malformed member value", R"({"version":1,"operations":{"a":{"value":"x"},"b":5,"c":{"value":"z"}}})", kBefore},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh backend for each case stops call counts and leftover keys from leaking between
    // cases, and setBackend points the static storage calls at it.
    store = std::make_shared<InMemoryBackend>();
    EnhancedSecureStorage::setBackend(store);
    for (auto it = kBefore.cbegin(); it != kBefore.cend(); ++it) store->put(it.key(), it.value());
    store->put("_wal_pending", c.record);

    finish(EnhancedSecureStorage::checkAndRecoverWal());

    EXPECT_EQ(store->items(), c.after);
    // The record is read exactly once, even when it is rejected, and "_wal_replayed" is read at
    // most once.
    EXPECT_EQ(store->callCount(Op::Read, "_wal_pending"), 1); // no retries
    EXPECT_LE(store->callCount(Op::Read, "_wal_replayed"), 1);
    // Every read goes to one of those two keys, so operation keys are written or removed without
    // being read first.
    EXPECT_EQ(store->callCount(Op::Read),
              store->callCount(Op::Read, "_wal_pending") + store->callCount(Op::Read, "_wal_replayed"));
  }
}

TEST_F(StorageTest, WalRecoveryWithoutARecordTouchesNothing) {
  store->put("a", "1");
  finish(EnhancedSecureStorage::checkAndRecoverWal());
  EXPECT_EQ(store->calls().size(), 1u);
  EXPECT_EQ(store->value("a"), "1");
}

// Operations a, b and c are written in order, and the write failure injected on "b" ends the
// replay. So "a" stays written and "c" is never written. Because the items hold only "a", the
// record was still removed, and the failed write adds no log line.
TEST_F(StorageTest, WalReplayFailureKeepsEarlierWritesAndDeletesTheRecord) {
  store->put("_wal_pending", R"({"version":1,"operations":{"a":{"value":"1"},"b":{"value":"2"},"c":{"value":"3"}}})");
  store->setFailingKey(Op::Write, "b");
  LogCapture log;
  finish(EnhancedSecureStorage::checkAndRecoverWal());
  EXPECT_EQ(store->items(), (Items{{"a", "1"}}));
  EXPECT_TRUE(log.lines().empty());
}

// Removing "_wal_pending" always fails here, across four paths: text that does not parse, a
// rejected version, a replayed record, and a record whose read fails because failRead makes every
// read fail. Each path must swallow the removal exception, log exactly one line carrying its text,
// and have tried the removal at least once.
TEST_F(StorageTest, WalCleanupFailureIsLoggedAndNeverThrown) {
  struct Case {
    const char *name;
    const char *record;
    bool failRead;
  };
  const std::vector<Case> cases{
      {"invalid JSON", "not json", false},
      {"discarded version", R"({"version":2})", false},
      {"replayed record", R"({"version":1,"operations":{"a":{"value":"1"}}})", false},
      {"unreadable record", "{}", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto backend = std::make_shared<InMemoryBackend>();
    EnhancedSecureStorage::setBackend(backend);
    backend->put("_wal_pending", c.record);
    backend->setFailingKey(Op::Remove, "_wal_pending");
    backend->setFailing(Op::Read, c.failRead);
    LogCapture log;
    EXPECT_NO_THROW(finish(EnhancedSecureStorage::checkAndRecoverWal()));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "secure_storage: WAL cleanup failed: "
                              "KeychainException: injected remove failure on \"_wal_pending\"");
    EXPECT_GE(backend->callCount(Op::Remove, "_wal_pending"), 1);
  }
}

// Every read fails, so the record's content is never seen. An empty item map shows that nothing
// was replayed and that the record was removed anyway.
TEST_F(StorageTest, UnreadableWalRecordIsDeleted) {
  store->put("_wal_pending", R"({"version":1,"operations":{"a":{"value":"1"}}})");
  store->setFailing(Op::Read);
  finish(EnhancedSecureStorage::checkAndRecoverWal());
  EXPECT_TRUE(store->items().isEmpty());
}

// An earlier version's record, replayed at one start while its removal
// failed: the next start removes it and replays nothing over what the run
// between them wrote.
TEST_F(StorageTest, AWalRecordIsReplayedAtMostOnceWhenItsRemovalFails) {
  store->put("conv_all", "before the record");
  store->put("_wal_pending", R"({"version":1,"operations":{"conv_all":{"value":"from the record"}}})");
  // The first run replays the record but cannot remove it, so the record is still present
  // afterwards.
  store->setFailingKey(Op::Remove, "_wal_pending");
  finish(EnhancedSecureStorage::checkAndRecoverWal());
  EXPECT_EQ(store->value("conv_all"), "from the record");
  ASSERT_TRUE(store->value("_wal_pending"));

  // A write made between the two starts, which the second recovery must not overwrite.
  store->put("conv_all", "written by the run");
  // Passing false clears the injected removal failure, so the second run can remove the record.
  store->setFailingKey(Op::Remove, "_wal_pending", false);
  finish(EnhancedSecureStorage::checkAndRecoverWal());
  // Only conv_all remains, holding the run's write: the record is gone, it was not replayed again,
  // and no other key is left behind.
  EXPECT_EQ(store->items(), (Items{{"conv_all", "written by the run"}}));
}
