/*
 * Checks three parts of media handling: finding the media record at the end of a reply text,
 * classifying a user's message as a request to make or edit an image, and the policy that decides
 * whether a record's file is kept. The finder starts the record at the last type marker, so a
 * marker quoted earlier in the text is passed over; the record's type sets the video and image
 * flags, and a field of the wrong kind is left unset rather than dropping the record. The policy
 * only accepts files that lie inside one of its folders.
 */
#include "providers/media_record.h"
#include "providers/message_classifier.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvel;

TEST(MediaRecordTest, ReadsTheLastRecordOfTheText) {
  const auto r = findMediaRecord(QStringLiteral(
      R"(quoted {"type":"gpt-image","path":"/fake"} then {"type":"fal-sora2-video","path":"/v.mp4","url":"https://x/v"})"));
  ASSERT_TRUE(r) << "the last marker starts the record";
  EXPECT_EQ(r->path, QStringLiteral("/v.mp4"));
  const auto v = findMediaRecord(QStringLiteral(R"(progress

{"type":"fal-sora2-video","path":"/v.mp4","url":"https://x/v"})"));
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->isVideo);
  EXPECT_FALSE(v->isImage);
  EXPECT_EQ(v->url, QStringLiteral("https://x/v"));
  // A marker with no path key yields no record at all, while a path of the wrong kind, below,
  // still yields one with its path unset.
  EXPECT_FALSE(findMediaRecord(QStringLiteral(R"({"type":"gpt-image"})")));
  EXPECT_FALSE(findMediaRecord(QStringLiteral("plain text")));
  const auto bad = findMediaRecord(QStringLiteral(R"({"type":"gpt-image","path":5})"));
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->path);
}

TEST(MessageClassifierTest, ClassifiesByPhrasesAndWholeWords) {
  struct Case {
    const char *text;
    bool image, edit;
  };
  // The second and third texts match nothing, because a trigger word only counts as a whole word.
  const Case cases[] = {
      {"Please draw a cat", true, false},     {"I like drawing", false, false},       {"The eclipse was nice", false, false},
      {"Make the picture blue", false, true}, {"create image of a dog", true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MessageClassifier::isImageGenerationRequest(c.text), c.image);
    EXPECT_EQ(MessageClassifier::isImageEditIntent(c.text), c.edit);
  }
}

TEST(MediaRecordPolicyTest, AcceptsAFileInAFolderMadeAfterThePolicy) {
  QTemporaryDir documents;
  ASSERT_TRUE(documents.isValid());
  const QString folder = documents.path() + QStringLiteral("/gptimage_images");
  // Built at start-up, before any service has written a result.
  const MediaRecordPolicy policy({folder}, [](const QString &) { return true; });
  ASSERT_TRUE(QDir().mkpath(folder));
  QFile file(folder + QStringLiteral("/a.png"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  // The file is accepted even though its folder was made after the policy was built; the path
  // comes back in canonical form, and the URL is kept because the check passes every address.
  const auto accepted = policy.accept(MediaRecord{file.fileName(), QStringLiteral("https://x/a.png"), true, false});
  ASSERT_TRUE(accepted);
  EXPECT_EQ(*accepted->path, QFileInfo(file.fileName()).canonicalFilePath());
  EXPECT_TRUE(accepted->url);
  // A file beside the folder stays out.
  QFile outside(documents.path() + QStringLiteral("/b.png"));
  ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
  outside.close();
  EXPECT_FALSE(policy.accept(MediaRecord{outside.fileName(), std::nullopt, true, false}));
  // So does one in a sibling folder whose name begins with the folder's name:
  // whole path components are compared.
  ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("2")));
  QFile sibling(folder + QStringLiteral("2/c.png"));
  ASSERT_TRUE(sibling.open(QIODevice::WriteOnly));
  sibling.close();
  EXPECT_FALSE(policy.accept(MediaRecord{sibling.fileName(), std::nullopt, true, false}));
}
