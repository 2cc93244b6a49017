/*
 * Builds a table of start-up cases. Each case pairs a function that writes raw records through a
 * Put callback with a check of the loaded AppState and of the FakeFactory that built its services.
 * The driver runs stored before the state starts and check after it has loaded, so a case sees
 * only the records it wrote itself. The chat helper builds the conversations the cases store, and
 * keptAsideUnder searches the state's kept-aside list. The case lambdas capture copies of a and b,
 * so they stay valid after appStateLoadCases returns.
 */
#pragma once
// The table of stored records a start may find, with what the loaded state
// must then hold: run over the in-memory store and over the keyring daemon.
#include "app_state_fixture.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace orvel::test {

// Makes a conversation of the given type whose only message is a user message holding first. An
// empty title returns it as Conversation::create made it; otherwise the title is set through a
// Changes record passed to copyWith, and that result is returned.
inline Conversation chat(AIServiceType type, const QString &first, const QString &title = {}) {
  Conversation c = Conversation::create(type, QList<ChatMessage>{message(first, MessageType::user)});
  if (title.isEmpty()) return c;
  Conversation::Changes changes;
  changes.title = title;
  return c.copyWith(changes);
}

// The record kept aside this run under key, when there is one.
inline bool keptAsideUnder(const AppState &state, const QString &key) {
  // Stops at the first entry whose key equals key; an empty kept-aside list gives false.
  const std::vector<KeptAside> &kept = state.historyKeptAside();
  return std::any_of(kept.begin(), kept.end(), [&](const KeptAside &k) { return k.key == key; });
}

// Writes one stored value.
using Put = std::function<void(const char *key, const QString &value)>;

// name labels failures through SCOPED_TRACE; stored writes the records a start will find, using
// the Put it is handed; check runs after the start, against the loaded state and the factory that
// counted the services it built.
struct LoadCase {
  const char *name;
  std::function<void(const Put &)> stored;
  std::function<void(const AppState &, const FakeFactory &)> check;
};

// a and b: two conversations of different types.
inline std::vector<LoadCase> appStateLoadCases(const Conversation &a, const Conversation &b) {
  // Each case gets its own fresh store and factory from the driver, so no case depends on what an
  // earlier one wrote.
  return {
      {"nothing stored: first model, its service, no conversation", [](const Put &) {},
       [](const AppState &s, const FakeFactory &f) {
         // With no stored model name the first entry of AIService::getAllServices() is chosen, and
         // exactly one service is built for it.
         ASSERT_TRUE(s.currentService());
         EXPECT_EQ(s.currentService()->type(), AIService::getAllServices().front().type());
         EXPECT_EQ(f.created, 1);
         EXPECT_TRUE(s.conversations().empty());
         EXPECT_FALSE(s.currentConversation());
         EXPECT_FALSE(s.historyUnavailable());
       }},
      {"a key naming no type is left to its model: the chatGPT entry before it stays",
       [=](const Put &put) {
         // The record maps a type key to a JSON array of conversations: a sits under chatGPT and b
         // under a key that names no type, so b must appear nowhere while the known entry still
         // loads.
         Json record = Json::object();
         record["AIServiceType.chatGPT"] = Json::array({a.toJson()});
         record["AIServiceType.noSuchModel"] = Json::array({b.toJson()});
         put(keys::kAllConversations, toJsonQString(record));
       },
       [=](const AppState &s, const FakeFactory &) {
         // Only the chatGPT pair survives, holding a alone; dropping the unknown key does not
         // count as a failed read, so nothing is kept aside.
         ASSERT_EQ(s.conversations().size(), 1u);
         EXPECT_EQ(s.conversations()[0].first, AIServiceType::chatGPT);
         ASSERT_EQ(s.conversations()[0].second.size(), 1);
         EXPECT_EQ(s.conversations()[0].second[0].id(), a.id());
         EXPECT_TRUE(s.historyKeptAside().empty()) << "nothing was left out";
       }},
      {"empty and unreadable lists leave nothing; the stored id opens nothing",
       [=](const Put &put) {
         // Three lists that hold no conversation: an empty array, an array of a number and a
         // string, and an object where an array belongs. The stored current id names a, which is
         // absent, so nothing opens.
         put(keys::kAllConversations,
             QStringLiteral(R"({"AIServiceType.chatGPT":[],"AIServiceType.claude":[1,"x"],"AIServiceType.gemini":{}})"));
         put(keys::kCurrentConversationId, a.id());
       },
       [](const AppState &s, const FakeFactory &) {
         EXPECT_TRUE(s.conversations().empty());
         EXPECT_FALSE(s.currentConversation());
         // The check asks only that some key was recorded, not which; the test on broken JSON in
         // the load test checks the prefix and the bytes kept.
         EXPECT_FALSE(s.historyKeptAsideKey().isEmpty()) << "what did not read is kept aside";
       }},
      {"the stored id opens its conversation; a stale one opens nothing",
       [=](const Put &put) {
         // toJsonText builds the record from type and list pairs, here a under chatGPT and b under
         // claude; the current id names b, so b must open and both types stay loaded.
         put(keys::kAllConversations, QString::fromStdString(ConversationsRecord::toJsonText(
                                          {{AIServiceType::chatGPT, {a}}, {AIServiceType::claude, {b}}})));
         put(keys::kCurrentConversationId, b.id());
       },
       [=](const AppState &s, const FakeFactory &) {
         ASSERT_TRUE(s.currentConversation());
         EXPECT_EQ(s.currentConversation()->id(), b.id());
         EXPECT_EQ(s.conversations().size(), 2u);
       }},
      {"stale id",
       [=](const Put &put) {
         // Only a is stored and the current id matches no conversation, so the state opens none.
         put(keys::kAllConversations, QString::fromStdString(ConversationsRecord::toJsonText({{AIServiceType::chatGPT, {a}}})));
         put(keys::kCurrentConversationId, QStringLiteral("deleted-long-ago"));
       },
       [](const AppState &s, const FakeFactory &) { EXPECT_FALSE(s.currentConversation()); }},
      {"an unknown model name selects the first model",
       [](const Put &put) { put(keys::kSelectedServiceName, QStringLiteral("No Such Model")); },
       [](const AppState &s, const FakeFactory &) {
         // A name matching no model falls back to the first model; compared by name here, not by
         // type.
         ASSERT_TRUE(s.currentService());
         EXPECT_EQ(s.currentService()->name(), AIService::getAllServices().front().name());
       }},
      {"a known name selects that model and builds its service",
       [](const Put &put) { put(keys::kSelectedServiceName, nameOf(AIServiceType::claude)); },
       [](const AppState &s, const FakeFactory &f) {
         // One built service, of claude's type, shows the stored name chose the model and no
         // default service was built first.
         ASSERT_TRUE(s.currentService());
         EXPECT_EQ(s.currentService()->type(), AIServiceType::claude);
         ASSERT_EQ(f.services.size(), 1u);
         EXPECT_EQ(f.services[0]->service().type(), AIServiceType::claude);
       }},
      {"edit strength clamps low; options of the wrong kind are dropped, the rest loads",
       [=](const Put &put) {
         // The nano record has a scale below range and an image count; the sora record has a
         // duration of the wrong JSON kind, a string, beside a valid resolution and audio flag. a
         // is stored too, to show the conversations load regardless.
         put(keys::kVideoSettings,
             QStringLiteral(R"({"AIServiceType.falNanoBanana":{"kontextGuidanceScale":0.5,"kontextNumImages":4},)"
                            R"("AIServiceType.falSora2":{"duration":"twelve","resolution":"720p","videoAudio":true}})"));
         put(keys::kAllConversations, QString::fromStdString(ConversationsRecord::toJsonText({{AIServiceType::chatGPT, {a}}})));
       },
       [](const AppState &s, const FakeFactory &) {
         for (const auto &r : s.configuredServices()) {
           if (r->type() == AIServiceType::falNanoBanana) {
             // 0.5 is raised to the lower bound 1.0; the image count stays unset although the
             // record holds 4.
             EXPECT_EQ(r->kontextGuidanceScale(), 1.0);
             EXPECT_FALSE(r->kontextNumImages()) << "never read from the option record";
           }
           if (r->type() == AIServiceType::falSora2) {
             // Only the string duration is dropped; resolution and audio beside it still load, and
             // the aspect ratio, never stored, stays unset.
             EXPECT_FALSE(r->videoDuration());
             EXPECT_EQ(r->videoResolution(), QStringLiteral("720p"));
             EXPECT_EQ(r->videoAudio(), true);
             EXPECT_FALSE(r->videoAspectRatio());
           }
         }
         EXPECT_EQ(s.conversations().size(), 1u) << "a bad option does not stop the conversations";
       }},
      {"edit strength clamps high; three image variants set the edit's image count",
       [](const Put &put) {
         // 12 is above range and comes back as 10.0; imageVariants 3 in the settings record
         // becomes the nano service's image count.
         put(keys::kVideoSettings, QStringLiteral(R"({"AIServiceType.falNanoBanana":{"kontextGuidanceScale":12}})"));
         put(keys::kSettingsData, QStringLiteral(R"({"imageVariants":3})"));
       },
       [](const AppState &s, const FakeFactory &) {
         EXPECT_EQ(s.settings().imageVariants, 3);
         for (const auto &r : s.configuredServices()) {
           if (r->type() == AIServiceType::falNanoBanana) {
             EXPECT_EQ(r->kontextGuidanceScale(), 10.0);
             EXPECT_EQ(r->kontextNumImages(), 3);
           }
         }
       }},
      {"an option record that is no object loads nothing",
       [](const Put &put) { put(keys::kVideoSettings, QStringLiteral("[1,2]")); },
       [](const AppState &s, const FakeFactory &) {
         // An array in place of the object leaves every configured service without a guidance
         // scale.
         for (const auto &r : s.configuredServices()) EXPECT_FALSE(r->kontextGuidanceScale());
       }},
  };
}

} // namespace orvel::test
