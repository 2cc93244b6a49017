// The conversations record ("conv_all") as the application saves and loads
// it: every conversation of every model type, written whole as one JSON
// text and read back into records.
#include "core/json.h"
#include "models/conversations_record.h"

#include <benchmark/benchmark.h>

namespace orvel {
namespace {

constexpr int kConversations = 1000;
constexpr int kMessagesPerConversation = 50;

QString sentence(int seed, int length) {
  static const QString words =
      QStringLiteral("the model answers with care while the user asks about gardens, rivers, code, budgets and travel plans "
                     "across many long afternoons of patient conversation \u00e9t\u00e9 \u00fcber na\u00efve caf\u00e9 ");
  QString text;
  text.reserve(length);
  int i = seed % words.size();
  while (text.size() < length) {
    text.append(words.at(i));
    i = (i + 7) % words.size();
  }
  return text;
}

using Lists = std::vector<std::pair<AIServiceType, QList<Conversation>>>;

Lists makeRecord() {
  const QList<AIService> services = AIService::getAllServices();
  Lists lists;
  for (int i = 0; i < 4; ++i) lists.push_back({services.at(i).type(), {}});
  const qint64 start = 1'740'000'000'000'000;
  for (int c = 0; c < kConversations; ++c) {
    const AIService &service = services.at(c % 4); // the text models hold most conversations
    QList<ChatMessage> messages;
    for (int m = 0; m < kMessagesPerConversation; ++m) {
      const bool fromUser = m % 2 == 0;
      ChatMessage message{
          .content = sentence(c * 31 + m, fromUser ? 120 : 250),
          .type = fromUser ? MessageType::user : MessageType::ai,
          .timestamp = DateTime::fromMicrosSinceEpoch(start + (c * 100 + m) * 1'000'123),
      };
      if (!fromUser) message.aiService = service;
      messages << std::move(message);
    }
    Conversation conversation(QStringLiteral("%1_%2").arg(1'740'000'000'000 + c).arg(c * 7919 % 0xFFFFFF, 0, 16), sentence(c, 40),
                              service.type(), DateTime::fromMicrosSinceEpoch(start + c),
                              DateTime::fromMicrosSinceEpoch(start + c * 1000), std::move(messages), c % 10 == 0);
    lists[std::size_t(c % 4)].second << std::move(conversation);
  }
  return lists;
}

// Records to JSON text, as a save does.
void BM_WriteConversationsRecord(benchmark::State &state) {
  const Lists lists = makeRecord();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = ConversationsRecord::toJsonText(lists);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["MB"] = double(bytes) / 1e6;
}

// JSON text to records, as a load does (parsing included).
void BM_ReadConversationsRecord(benchmark::State &state) {
  const std::string text = ConversationsRecord::toJsonText(makeRecord());
  std::size_t messages = 0;
  for (auto _ : state) {
    auto entries = ConversationsRecord::fromJsonText(text);
    messages = 0;
    for (const auto &entry : *entries)
      for (const auto &c : entry.conversations) messages += std::size_t(c.messageCount());
    benchmark::DoNotOptimize(entries);
  }
  state.counters["MB"] = double(text.size()) / 1e6;
  state.counters["messages"] = double(messages);
}

// The same from a record already decoded to a JSON document (the store's
// getJson path), parsing included.
void BM_ReadConversationsRecordViaDocument(benchmark::State &state) {
  const std::string text = ConversationsRecord::toJsonText(makeRecord());
  for (auto _ : state) {
    auto entries = ConversationsRecord::fromJson(*parseJson(text));
    benchmark::DoNotOptimize(entries);
  }
}

BENCHMARK(BM_WriteConversationsRecord)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadConversationsRecord)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadConversationsRecordViaDocument)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
} // namespace orvel

BENCHMARK_MAIN();
