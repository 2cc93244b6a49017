/*
 * Checks ChatMessage's JSON form in three ways. A fully populated message survives toJson,
 * fromJson and a trip through JSON text unchanged, with its members in a fixed order. Damaged
 * values under lenient keys fall back to defaults or drop one optional part, and the rest of the
 * message is still read. A wrong JSON kind under the content or media keys throws RecordTypeError
 * instead.
 */
#include "models/chat_message.h"
#include "models/record_type_error.h"

#include <gtest/gtest.h>

namespace orvel {
namespace {

Json parse(const char *text) { return Json::parse(text); }

TEST(ChatMessageTest, RoundTripKeepsEveryField) {
  MessageAttachment attachment;
  attachment.fileName = QStringLiteral("notes.txt");
  attachment.filePath = QStringLiteral("/home/u/notes.txt");
  attachment.fileType = QStringLiteral("txt");
  attachment.fileSize = 12;
  attachment.fileHash = QString(64, QLatin1Char('a'));
  // This stamp carries microseconds (123456) while the message timestamp below carries only whole
  // milliseconds (120000), so losing sub-millisecond digits or swapping the two stamps would break
  // the equality checks at the end.
  attachment.attachedAt = DateTime::fromMicrosSinceEpoch(1'740'000'000'123'456);
  attachment.textContent = QStringLiteral("hello");
  attachment.additionalPages = QStringList{QStringLiteral("cGFnZQ==")};

  // The content mixes a non-ASCII letter with a character outside the Basic Multilingual Plane,
  // which Qt holds as a surrogate pair; the byte array passes its length 6 because it starts with
  // a NUL and would otherwise be cut to nothing.
  const ChatMessage message{
      .content = QStringLiteral("Here \u00e9 \U0001F600"),
      .type = MessageType::ai,
      .timestamp = DateTime::fromMicrosSinceEpoch(1'740'000'000'120'000),
      .aiService = AIService::getAllServices().at(1),
      .attachment = attachment,
      .isImageMessage = true,
      .imagePath = QStringLiteral("/tmp/a.png"),
      .isVideoMessage = false,
      .videoPath = std::nullopt,
      .imageBytes = QByteArray("\x00\x01\xffpng", 6),
      .mediaUrl = QStringLiteral("https://media.example/a.png"),
  };
  const Json json = message.toJson();
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  // The expected keys are in field order, not alphabetical, so this checks that toJson writes
  // members in that order and that iterating the Json keeps it.
  EXPECT_EQ(keys, (std::vector<std::string>{"content", "type", "timestamp", "aiService", "attachment", "isImageMessage",
                                            "imagePath", "isVideoMessage", "videoPath", "imageBytes", "mediaUrl"}));
  EXPECT_EQ(json["type"], "MessageType.ai");
  // Standard base64 of the six bytes 00 01 FF 'p' 'n' 'g', each three bytes becoming four
  // characters.
  EXPECT_EQ(json["imageBytes"], "AAH/cG5n");
  EXPECT_TRUE(json["videoPath"].is_null());
  EXPECT_EQ(ChatMessage::fromJson(json), message);
  EXPECT_EQ(ChatMessage::fromJson(Json::parse(toJsonText(json))), message);
}

TEST(ChatMessageTest, ToleratesDamagedParts) {
  struct Case {
    const char *what;
    const char *json;
    std::function<void(const ChatMessage &)> check;
  };
  // Each case feeds one damaged value. An unparseable timestamp falls back to
  // DateTime::epochLocal, an unknown type name to user, and null content to an empty string.
  // Base64 that is invalid, empty or not a string leaves imageBytes empty, while the other fields
  // are still read.
  const Case cases[] = {
      {"word as timestamp", R"({"content":"a","type":"MessageType.ai","timestamp":"yesterday"})",
       [](const ChatMessage &m) {
         EXPECT_EQ(m.timestamp, DateTime::epochLocal());
         EXPECT_EQ(m.type, MessageType::ai);
       }},
      {"number as timestamp", R"({"timestamp":5})", [](const ChatMessage &m) { EXPECT_EQ(m.timestamp, DateTime::epochLocal()); }},
      {"unknown type", R"({"content":"a","type":"MessageType.bot"})",
       [](const ChatMessage &m) { EXPECT_EQ(m.type, MessageType::user); }},
      {"null content", R"({"content":null})", [](const ChatMessage &m) { EXPECT_EQ(m.content, QString()); }},
      {"invalid base64", R"({"imageBytes":"***"})", [](const ChatMessage &m) { EXPECT_FALSE(m.imageBytes); }},
      {"empty base64", R"({"imageBytes":""})", [](const ChatMessage &m) { EXPECT_FALSE(m.imageBytes); }},
      {"number as base64", R"({"imageBytes":7})", [](const ChatMessage &m) { EXPECT_FALSE(m.imageBytes); }},
      {"damaged model record", R"({"content":"kept","aiService":{"name":5}})",
       [](const ChatMessage &m) {
         EXPECT_FALSE(m.aiService);
         EXPECT_EQ(m.content, QStringLiteral("kept"));
       }},
      {"model record not an object", R"({"aiService":"Claude"})", [](const ChatMessage &m) { EXPECT_FALSE(m.aiService); }},
      {"attachment under a tilde",
       R"({"content":"kept","attachment":{"fileName":"a.txt","filePath":"~/a.txt","fileType":"txt","fileSize":3}})",
       [](const ChatMessage &m) {
         // A path starting with a tilde rejects the whole attachment but not the message; the next
         // case rejects an exe attachment the same way.
         EXPECT_FALSE(m.attachment);
         EXPECT_EQ(m.content, QStringLiteral("kept"));
       }},
      {"attachment of an executable", R"({"attachment":{"fileName":"a.exe","filePath":"/a.exe","fileType":"exe","fileSize":3}})",
       [](const ChatMessage &m) { EXPECT_FALSE(m.attachment); }},
      {"good attachment", R"({"attachment":{"fileName":"a.pdf","filePath":"/a.pdf","fileType":"pdf","fileSize":"2048"}})",
       [](const ChatMessage &m) {
         ASSERT_TRUE(m.attachment);
         // A size stored as the string "2048" is converted; ASSERT_TRUE returns from the lambda
         // before an empty optional could be dereferenced.
         EXPECT_EQ(m.attachment->fileSize, 2048);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    c.check(ChatMessage::fromJson(parse(c.json)));
  }
}

// Unlike the lenient keys above, these throw on a wrong kind, even the string "true" or the number
// 1 where a bool belongs; content accepts null but not a number.
TEST(ChatMessageTest, WrongKindUnderContentOrMediaKeysFails) {
  for (const char *json : {R"({"content":5})", R"({"isImageMessage":"true"})", R"({"isVideoMessage":1})",
                           R"({"imagePath":false})", R"({"videoPath":{}})", R"({"mediaUrl":[]})"}) {
    EXPECT_THROW(ChatMessage::fromJson(parse(json)), RecordTypeError) << json;
  }
}

} // namespace
} // namespace orvel
