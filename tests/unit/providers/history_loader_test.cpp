// The history's reads hand back values that the store takes only while its
// epoch holds: a read begun before forget() writes nothing and lands nowhere.
#include "app_state_load_cases.h"

#include "core/timers.h"
#include "providers/conversation_store.h"
#include "providers/history_loader.h"

using namespace orvel;
using namespace orvel::test;

namespace {

// Reads of "conv_all" take ten seconds of virtual time.
class SlowHistoryReads final : public KeyValueBackend {
public:
  SlowHistoryReads(std::shared_ptr<InMemoryBackend> inner, Timers &timers) : _inner(std::move(inner)), _timers(timers) {}

  QCoro::Task<std::optional<QString>> read(QString key) override {
    co_await _wait(key);
    co_return co_await _inner->read(std::move(key));
  }
  QCoro::Task<Lookup> lookup(QString key) override {
    co_await _wait(key);
    co_return co_await _inner->lookup(std::move(key));
  }
  QCoro::Task<void> write(QString key, QString value) override { return _inner->write(std::move(key), std::move(value)); }
  QCoro::Task<void> remove(QString key) override { return _inner->remove(std::move(key)); }
  QCoro::Task<void> removeAll() override { return _inner->removeAll(); }

private:
  QCoro::Task<void> _wait(const QString &key) {
    if (key == QLatin1String(keys::kAllConversations)) co_await sleepFor(_timers, std::chrono::seconds(10));
  }

  std::shared_ptr<InMemoryBackend> _inner;
  Timers &_timers;
};

class HistoryLoaderTest : public AppStateTest {
protected:
  // A record with one conversation that reads and a known type's member
  // that is no list: it is kept aside before anything replaces it.
  void putPartlyReadable() {
    const Conversation kept = chat(AIServiceType::chatGPT, "kept");
    QString text = QString::fromStdString(ConversationsRecord::toJsonText({{AIServiceType::chatGPT, {kept}}}));
    text.chop(1);
    text += QStringLiteral(",\"%1\":7}").arg(aiServiceTypeToText(AIServiceType::claude));
    store->put(keys::kAllConversations, text);
  }
  bool anythingKeptAside() const {
    for (const QString &key : store->items().keys())
      if (key.contains(QLatin1String("_unreadable_"))) return true;
    return false;
  }
};

} // namespace

TEST_F(HistoryLoaderTest, AReadNoLongerWantedKeepsNothingAsideAndGivesNoHistory) {
  for (const bool wanted : {true, false}) {
    SCOPED_TRACE(wanted ? "wanted" : "no longer wanted");
    store = std::make_shared<InMemoryBackend>();
    EnhancedSecureStorage::setBackend(store);
    putPartlyReadable();
    auto read =
        run(HistoryLoader::read(HistoryLoader::Start{std::nullopt, QStringList(), QString()}, [wanted] { return wanted; }));
    ASSERT_TRUE(read->value);
    const LoadOutcome &outcome = *read->value;
    EXPECT_EQ(anythingKeptAside(), wanted);
    EXPECT_EQ(outcome.keptAside.size(), wanted ? 1u : 0u);
    EXPECT_EQ(outcome.loaded.has_value(), wanted);
    if (wanted) EXPECT_EQ(outcome.loaded->lists.sorted().size(), 1);
  }
}

TEST_F(HistoryLoaderTest, TheStoreTakesNothingOfAReadBegunBeforeItForgot) {
  putPartlyReadable();
  EnhancedSecureStorage::setBackend(std::make_shared<SlowHistoryReads>(store, time.timers()));
  ConversationStore conversations(time.timers());
  int changes = 0;
  QObject::connect(&conversations, &ConversationStore::changed, [&] { ++changes; });
  auto loading = probe(conversations.load());
  // The earlier runs' records have read; "conv_all" is being read.
  time.advance(std::chrono::seconds(5));
  pumpEvents();
  ASSERT_FALSE(loading->done);
  conversations.forget();
  ASSERT_TRUE(driveVirtualTime(time, [&] { return loading->done; }, {.longestStep = 10000}));
  EXPECT_FALSE(conversations.isLoaded());
  EXPECT_FALSE(conversations.isUnavailable());
  EXPECT_TRUE(conversations.lists().empty());
  EXPECT_TRUE(conversations.keptAside().empty());
  EXPECT_FALSE(anythingKeptAside());
  EXPECT_EQ(changes, 0);
  // Nothing writes the forgotten history either.
  conversations.scheduleSave(/*urgent=*/true);
  run(conversations.saveNow());
  EXPECT_EQ(store->callCount(Op::Write), 0);
}
