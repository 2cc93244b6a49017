// The history's one writer over a store that records how many writes of
// each key ran at once and the order in which they landed.
#include "app_state_fixture.h"

#include "core/timers.h"
#include "providers/history_writer.h"

#include <map>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

// Wraps an in-memory store so each write or removal is counted per key while it runs and appended
// to landed once any delay has passed, just before it reaches the inner store; reads and removeAll
// go straight through.
class RecordingBackend final : public KeyValueBackend {
public:
  explicit RecordingBackend(Timers &timers) : _timers(timers) {}

  // Writes and removals of slowKey take this long.
  QString slowKey;
  std::chrono::milliseconds slow{0};
  // The highest number of writes or removals of one key that were running together; 1 means calls
  // on that key never overlapped.
  std::map<QString, int> mostAtOnce;
  std::vector<std::pair<QString, QString>> landed; // key, value ("" removed)

  QCoro::Task<std::optional<QString>> read(QString key) override { return _inner.read(std::move(key)); }
  QCoro::Task<void> write(QString key, QString value) override {
    co_await _begin(key);
    landed.emplace_back(key, value);
    co_await _inner.write(key, std::move(value));
    // The count drops only after the inner write returns, so a call on the same key started
    // meanwhile raises the peak to 2.
    --_running[key];
  }
  QCoro::Task<void> remove(QString key) override {
    co_await _begin(key);
    landed.emplace_back(key, QString());
    co_await _inner.remove(key);
    --_running[key];
  }
  QCoro::Task<void> removeAll() override { return _inner.removeAll(); }

private:
  QCoro::Task<void> _begin(const QString &key) {
    // The call counts as running before its delay, so a second call that arrives during the 200 ms
    // sleep already shows as an overlap.
    mostAtOnce[key] = std::max(mostAtOnce[key], ++_running[key]);
    if (key == slowKey && slow.count() > 0) co_await sleepFor(_timers, slow);
  }

  InMemoryBackend _inner;
  Timers &_timers;
  std::map<QString, int> _running;
};

class HistoryWriterTest : public VirtualTimeTest {
protected:
  void SetUp() override {
    backend = std::make_shared<RecordingBackend>(time.timers());
    backend->slowKey = QStringLiteral("conv_all");
    backend->slow = 200ms;
    EnhancedSecureStorage::setBackend(backend);
  }
  void TearDown() override {
    // Pending writes finish on virtual time before the backend is taken away, so none of them
    // outlives the store installed for this test.
    driveShortTimers(time, [this] { return !writer.isBusy(); });
    EnhancedSecureStorage::setBackend(nullptr);
  }

  // Wraps a fixed string as the encoder the writer awaits to get the value it stores.
  static HistoryWriter::Encode text(const char *value) {
    return [value]() -> QCoro::Task<QString> { return given(QString::fromLatin1(value)); };
  }
  static QCoro::Task<QString> given(QString value) { co_return value; }

  std::shared_ptr<RecordingBackend> backend;
  HistoryWriter writer;
};

} // namespace

TEST_F(HistoryWriterTest, WritesOfOneKeyNeverOverlapAndTheLatestWaitingOneReplacesTheOlder) {
  const QString all = QStringLiteral("conv_all");
  std::vector<QString> done;
  const auto tell = [&done](const char *name) {
    return [&done, name](const HistoryWriter::Outcome &o) {
      done.push_back(QString::fromLatin1(name) + (o.replaced ? "-replaced" : o.ok ? "-ok" : "-failed"));
    };
  };
  // The first write starts at once and holds conv_all for 200 ms; the three calls after it wait,
  // and each newer one replaces the one already waiting, so only third is left to run.
  writer.write(all, text("first"), tell("first"));
  writer.write(all, text("second"), tell("second"));
  writer.remove(all, tell("removal"));
  writer.write(all, text("third"), tell("third"));
  // Another record does not wait behind the slow one.
  auto recent = probe(writer.put(QStringLiteral("conv_recent"), QStringLiteral("small")));
  EXPECT_TRUE(driveShortTimers(time, [&] { return recent->done; }));
  EXPECT_EQ(recent->value, std::optional<bool>(true));
  // conv_recent finished while the slow write of conv_all is still running.
  EXPECT_TRUE(writer.isBusy(all));

  ASSERT_TRUE(driveShortTimers(time, [&] { return !writer.isBusy(); }));
  // Four requests were made for conv_all, yet they never overlapped.
  EXPECT_EQ(backend->mostAtOnce[all], 1);
  std::vector<std::pair<QString, QString>> ofAll;
  for (const auto &w : backend->landed)
    if (w.first == all) ofAll.push_back(w);
  // Only first and third landed: second and the removal were replaced while waiting and never
  // reached the store.
  EXPECT_EQ(ofAll, (std::vector<std::pair<QString, QString>>{{all, "first"}, {all, "third"}}));
  // Replaced requests are told before the running write reports, and each callback gets exactly
  // one of replaced, ok or failed.
  EXPECT_EQ(done, (std::vector<QString>{"second-replaced", "removal-replaced", "first-ok", "third-ok"}));
}

TEST_F(HistoryWriterTest, ARemovalAskedForAfterAWriteLandsAfterIt) {
  const QString all = QStringLiteral("conv_all");
  // The write starts at once and sleeps 200 ms, so the removal asked for next has to wait behind
  // it.
  writer.write(all, text("held"));
  auto removed = probe(writer.removed(all));
  ASSERT_TRUE(driveShortTimers(time, [&] { return removed->done; }));
  EXPECT_EQ(removed->value, std::optional<bool>(true));
  // The removal is not dropped: two calls landed, and the removal came after the write.
  ASSERT_EQ(backend->landed.size(), 2u);
  EXPECT_EQ(backend->landed.back(), std::make_pair(all, QString()));
  auto read = probe(EnhancedSecureStorage::getStringChecked(all));
  ASSERT_TRUE(driveShortTimers(time, [&] { return read->done; }));
  // Reading back finds nothing, so the removal really did land last.
  EXPECT_TRUE(read->value->isAbsent());
}
