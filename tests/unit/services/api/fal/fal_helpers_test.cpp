// Error texts of the media service, the user's image for a request and its
// data URI, and the text forms of the fal exceptions.
#include "services/api/fal/fal_download_exception.h"
#include "services/api/fal/fal_error_message.h"
#include "services/api/fal/fal_http_exception.h"
#include "services/api/fal/fal_image_attachment.h"
#include "services/api/fal/fal_validation_exception.h"

#include <gtest/gtest.h>

using namespace orvel;

// Each case pairs an answer body and HTTP status with the text the user sees. The lookup runs from
// "detail" as a list, to "detail" as an object or string, to "error", then "message". It ends in
// "Service error (status N)" when no field gives text. A detail list whose first entry lacks "msg"
// and "message" gives "Validation error (status 422)", while an empty list falls through to the
// later fields or the generic text. A top-level array or string is never searched.
TEST(FalErrorMessage, EveryShapeOfAnErrorAnswer) {
  struct Case {
    const char *body;
    int status;
    const char *text;
  };
  const std::vector<Case> cases = {
      {R"({"detail":[{"msg":"prompt too long","loc":["body"]}]})", 422, "prompt too long"},
      {R"({"detail":[{"message":"bad size"}]})", 422, "bad size"},
      {R"({"detail":[{"msg":42}]})", 422, "42"},
      {R"({"detail":[{"loc":["x"]}]})", 422, "Validation error (status 422)"},
      {R"({"detail":["just text"]})", 422, "Validation error (status 422)"},
      {R"({"detail":[]})", 422, "Service error (status 422)"},
      {R"({"detail":[],"message":"fallback"})", 400, "fallback"},
      {R"({"detail":{"msg":"object msg"}})", 400, "object msg"},
      {R"({"detail":{"other":1}})", 400, "Service error (status 400)"},
      {R"({"detail":"plain detail"})", 400, "plain detail"},
      {R"({"detail":7,"error":"then error"})", 400, "then error"},
      {R"({"error":{"message":"nested"}})", 500, "nested"},
      {R"({"error":{"code":1}})", 500, "Service error (status 500)"},
      {R"({"error":"flat"})", 500, "flat"},
      {R"({"error":3,"message":"last"})", 500, "last"},
      {R"({"message":5})", 503, "Service error (status 503)"},
      {R"({"detail":null,"error":null})", 503, "Service error (status 503)"},
      {R"([{"detail":"x"}])", 400, "Service error (status 400)"},
      {R"("text")", 400, "Service error (status 400)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.body);
    // Both entry points get the same body, the parsed one and the raw-bytes one, so they must
    // agree on every shape in the table.
    EXPECT_EQ(extractFalErrorMessage(Json::parse(c.body), c.status), QString::fromUtf8(c.text));
    EXPECT_EQ(falFailedAnswerText(c.body, c.status), QString::fromUtf8(c.text));
  }
}

TEST(FalErrorMessage, ARawBodyIsCutAt200Characters) {
  // Six characters of "<html>" plus 244 'x' make 250 bytes, which is 50 past the cut.
  const QByteArray page = "<html>" + QByteArray(244, 'x');
  ASSERT_EQ(page.size(), 250);
  // A body longer than 200 characters keeps its first 200 and gains one ellipsis character
  // (U+2026). One of exactly 200 comes back whole. An empty body gives an empty string, not the
  // generic status text.
  EXPECT_EQ(falFailedAnswerText(page, 502), QString::fromUtf8(page.left(200)) + QChar(0x2026));
  const QByteArray short200(200, 'y');
  EXPECT_EQ(falFailedAnswerText(short200, 502), QString::fromUtf8(short200));
  EXPECT_EQ(falFailedAnswerText("", 502), QString());
  // An answer nested far deeper than any real one is shown as text, not read.
  const QByteArray deep = "{\"error\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}";
  // The expected text is the same cut as for the HTML page, so the deep body takes the non-JSON
  // path.
  EXPECT_EQ(falFailedAnswerText(deep, 502), QString::fromUtf8(deep.left(200)) + QChar(0x2026));
}

namespace {

// Builds a chat message with only a sender type and an optional attachment set; every other field
// keeps its default.
ChatMessage message(MessageType type, std::optional<MessageAttachment> attachment) {
  ChatMessage m;
  m.type = type;
  m.attachment = std::move(attachment);
  return m;
}

// The payload can be absent (nullopt) or present but empty, and the tests treat these as two
// inputs. The MIME type is absent unless given, so the data URI must then come from the file type.
MessageAttachment attachment(const QString &name, const QString &type, std::optional<QString> data,
                             std::optional<QString> mime = std::nullopt) {
  MessageAttachment a;
  a.fileName = name;
  a.fileType = type;
  a.base64Data = std::move(data);
  a.mimeType = std::move(mime);
  return a;
}

} // namespace

TEST(FalImageAttachment, TheNthRecentUsableImageOfTheUser) {
  // History runs oldest first. Counting back from the newest usable user image gives second.JPG,
  // then first.png. The HEIC image, the AI message, the empty and missing payloads and the message
  // without an attachment are all passed over.
  const QList<ChatMessage> history = {
      message(MessageType::user, attachment("first.png", "png", "AAAA")),
      message(MessageType::user, attachment("photo.heic", "heic", "BBBB")),
      message(MessageType::ai, attachment("ai.png", "png", "CCCC")),
      message(MessageType::user, attachment("empty.png", "png", QString())),
      message(MessageType::user, attachment("none.png", "png", std::nullopt)),
      message(MessageType::user, std::nullopt),
      message(MessageType::user, attachment("second.JPG", "JPG", "DDDD")),
  };
  // With no count given, the newest usable image is returned, and an upper-case extension still
  // counts.
  EXPECT_EQ(falFindImageAttachment(history)->fileName, "second.JPG");
  EXPECT_EQ(falFindImageAttachment(history, 2)->fileName, "first.png");
  // Asking for a third usable image when only two exist, or searching an empty history, gives no
  // result rather than an error.
  EXPECT_FALSE(falFindImageAttachment(history, 3));
  EXPECT_FALSE(falFindImageAttachment({}));
}

TEST(FalImageAttachment, DataUris) {
  // The prefix uses mimeType when it is set, but image/heic becomes image/jpeg. Without mimeType,
  // the "jpg" file type maps to image/jpeg.
  EXPECT_EQ(falBuildDataUri(attachment("a.png", "png", "QUJD", "image/png")), "data:image/png;base64,QUJD");
  EXPECT_EQ(falBuildDataUri(attachment("a.heic", "jpg", "QUJD", "image/heic")), "data:image/jpeg;base64,QUJD");
  EXPECT_EQ(falBuildDataUri(attachment("a.jpg", "jpg", "QUJD")), "data:image/jpeg;base64,QUJD");

  // A payload of exactly kFalDataUriMaxChars characters is accepted and kept whole behind the
  // prefix; one character more throws.
  const QString limit(kFalDataUriMaxChars, 'A');
  EXPECT_EQ(falBuildDataUri(attachment("big.png", "png", limit, "image/png")).size(),
            QString("data:image/png;base64,").size() + kFalDataUriMaxChars);
  try {
    falBuildDataUri(attachment("big.png", "png", limit + 'A'));
    ADD_FAILURE() << "accepted";
  } catch (const Exception &e) {
    // The full message text is fixed here, including both sizes, so any change to the limit or to
    // its formatting must change this line too.
    EXPECT_EQ(e.textForm(), "Exception: Image \"big.png\" is too large for video generation (15.0 MB encoded). "
                            "Please use an image under 11 MB.");
  }
  // A missing payload and an empty one both raise StateError, not the size Exception, and the
  // message names the file.
  for (const std::optional<QString> &data : {std::optional<QString>(), std::optional<QString>(QString())}) {
    try {
      falBuildDataUri(attachment("gone.png", "png", data));
      ADD_FAILURE() << "accepted";
    } catch (const StateError &e) {
      EXPECT_EQ(e.textForm(),
                "Bad state: Image attachment \"gone.png\" has no base64 data. Please re-attach the image and try again.");
    }
  }
}

TEST(FalExceptions, TextForms) {
  // With a status, the text form adds "(HTTP n)", and "[retryable]" when the flag is set. With
  // neither, it is just the message, which falMessage also returns bare.
  EXPECT_EQ(FalHttpException("HTTP 503 after 3 attempts", 503, true).textForm(),
            "FalHttpException: HTTP 503 after 3 attempts (HTTP 503) [retryable]");
  EXPECT_EQ(FalHttpException("Submit timed out", std::nullopt, false).textForm(), "FalHttpException: Submit timed out");
  EXPECT_EQ(FalHttpException("Submit timed out", std::nullopt, false).falMessage(), "Submit timed out");

  const QString url41 = "https://v3.media.test/files/abcdefghijklm";
  const QString url40 = url41.left(40);
  // The URL is 41 characters, one past 40. Longer URLs are cut to 30 characters plus "...", a
  // 40-character one is shown whole, and url() always keeps the full address.
  ASSERT_EQ(url41.size(), 41);
  EXPECT_EQ(FalDownloadException("Server returned 500", url41).textForm(),
            "FalDownloadException: Server returned 500 (URL: " + url41.left(30) + "...)");
  EXPECT_EQ(FalDownloadException("Server returned 500", url40).textForm(),
            "FalDownloadException: Server returned 500 (URL: " + url40 + ")");
  EXPECT_EQ(FalDownloadException("x", url41).url(), url41);
  // Validation exceptions append the path in parentheses after the message.
  EXPECT_EQ(FalValidationException("Bad file", "/tmp/a.mp4").textForm(), "FalValidationException: Bad file (path: /tmp/a.mp4)");
}
