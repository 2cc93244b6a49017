#pragma once
// An AppState over the in-memory store, the real message queue and scripted
// services, on virtual time.
#include "models/conversations_record.h"
#include "platform/keychain/in_memory_backend.h"
#include "providers/app_state.h"
#include "providers/conversation_saver.h"
#include "services/queue/message_queue_handler.h"
#include "services/storage/enhanced_secure_storage.h"
#include "services/storage/storage_keys.h"
#include "support/async_helpers.h"
#include "support/virtual_time.h"
#include "unit/services/api/scripted_service.h"

#include <gtest/gtest.h>

namespace orvel::test {

namespace keys = storage_keys;
using Op = InMemoryBackend::Op;

// Counts its disposal in the factory's tally.
class CountingService : public ScriptedService {
public:
  CountingService(AIServiceType type, int *disposed) : ScriptedService(type), _disposed(disposed) {}
  void dispose() override {
    ++*_disposed;
    wasDisposed = true;
    ScriptedService::dispose();
  }
  bool wasDisposed = false;

private:
  int *_disposed;
};

struct FakeFactory {
  int created = 0;
  int disposed = 0;
  std::vector<std::shared_ptr<CountingService>> services;
  ServiceFactory function() {
    return [this](std::shared_ptr<AIService> record) -> std::shared_ptr<ApiServiceBase> {
      ++created;
      auto s = std::make_shared<CountingService>(record->type(), &disposed);
      services.push_back(s);
      return s;
    };
  }
};

inline QString nameOf(AIServiceType type) { return makeRecord(type)->name(); }

inline ChatMessage message(QString content, MessageType type) {
  ChatMessage m;
  m.content = std::move(content);
  m.type = type;
  m.timestamp = DateTime::now();
  return m;
}

class AppStateTest : public VirtualTimeTest {
protected:
  void SetUp() override { EnhancedSecureStorage::setBackend(store); }
  void TearDown() override {
    if (state) {
      state->dispose();
      idle();
      state.reset();
    }
    queue->dispose();
    for (auto &s : factory.services)
      for (auto &call : s->calls) call->controller->close();
    time.advance(std::chrono::hours(2));
    pumpEvents();
    EnhancedSecureStorage::setBackend(nullptr);
  }

  virtual AppState::Dependencies dependencies() {
    AppState::Dependencies deps;
    deps.queue = queue;
    deps.timers = &time.timers();
    deps.createService = factory.function();
    deps.authenticate = []() -> QCoro::Task<bool> { co_return true; };
    return deps;
  }

  // Runs a task to its end, letting short timers (store retries, the save
  // debounce) pass on virtual time.
  template <class T> auto run(QCoro::Task<T> task) {
    auto p = probe(std::move(task));
    EXPECT_TRUE(driveShortTimers(time, [&p] { return p->done; }));
    return p;
  }
  AppState &start() {
    state = std::make_unique<AppState>(dependencies());
    QObject::connect(state.get(), &AppState::changed, [this] { ++notifications; });
    run(state->initialize());
    return *state;
  }

  // Waits until no save is being encoded or written.
  void idle() {
    pumpEvents();
    driveShortTimers(time, [this] { return !state || !state->saver().isBusy(); });
    pumpEvents();
  }

  // The settings record reads again: the state's next scheduled reads find it.
  void letTheSettingsReadAgain() {
    store->setFailingKey(Op::Read, keys::kSettingsData, false);
    for (int i = 0; i < 10 && state->settingsUnavailable(); ++i) {
      time.advance(std::chrono::seconds(15)); // the next scheduled read
      driveShortTimers(
          time, [this] { return !state->settingsUnavailable(); }, 2000);
    }
  }

  void putConversations(const std::vector<std::pair<AIServiceType, QList<Conversation>>> &lists) {
    store->put(keys::kAllConversations, QString::fromStdString(ConversationsRecord::toJsonText(lists)));
  }
  std::optional<ConversationsRecord::Entries> storedConversations() const {
    const std::optional<QString> text = store->value(keys::kAllConversations);
    if (!text) return std::nullopt;
    return ConversationsRecord::fromJsonText(text->toStdString());
  }
  QList<Conversation> storedList(AIServiceType type) const {
    const auto entries = storedConversations();
    if (!entries) return {};
    for (const auto &e : *entries)
      if (e.key == aiServiceTypeToText(type)) return e.conversations;
    return {};
  }

  // The stored conversation at index of the type's list (a default one, with a failure, when missing).
  Conversation storedAt(AIServiceType type, qsizetype index) const {
    const QList<Conversation> list = storedList(type);
    if (index < list.size()) return list[index];
    ADD_FAILURE() << "no stored conversation " << index;
    return Conversation::create(type);
  }

  std::shared_ptr<InMemoryBackend> store = std::make_shared<InMemoryBackend>();
  std::shared_ptr<MessageQueueHandler> queue = std::make_shared<MessageQueueHandler>(time.timers());
  FakeFactory factory;
  std::unique_ptr<AppState> state;
  int notifications = 0;
};

} // namespace orvel::test
