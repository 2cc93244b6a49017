/*
 * Checks how the extractor turns a stored file into text and how it reads raw bytes. The fixture
 * writes each input into a temporary directory and settles the extraction task. It then compares
 * the text, the truncation flag and the original length with what is expected. The file's bytes
 * take precedence over the bytes passed in, and the passed bytes are used only when the path
 * cannot be read. Only the txt, CSV and json kinds produce text.
 */
#include "attachment_files.h"
#include "services/attachments/file_text_extractor_service.h"
#include "support/async_helpers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvel {
namespace {

// Suffix appended after the kept text. A truncated result is the first 12000 characters (or fewer)
// followed by this note.
const QString kNote = QStringLiteral("\n... [file truncated at 12000 characters]");

class TextExtractionTest : public ::testing::Test {
protected:
  // A failed write marks the test as failed but still returns the path, so the case runs and fails
  // visibly.
  QString write(const QString &name, const QByteArray &bytes) {
    const QString path = dir.filePath(name);
    EXPECT_TRUE(test::writeFile(path, bytes));
    return path;
  }
  // If the task never finishes, this sentinel with length -1 makes every later comparison fail
  // instead of reading an empty optional.
  static ExtractedText extract(const QString &type, const QByteArray &bytes, const QString &path) {
    auto probe = test::settle(FileTextExtractorService::extractText(type, bytes, path));
    EXPECT_TRUE(probe->done);
    return probe->value.value_or(ExtractedText{QStringLiteral("<unfinished>"), false, -1});
  }
  // Each test gets its own directory, which is removed when the fixture is destroyed.
  QTemporaryDir dir;
};

TEST_F(TextExtractionTest, FileTextIsCleanedAndCutAfterTwelveThousandCharacters) {
  const QByteArray exact(12000, 'a');
  // One more character than the limit gives originalLength 12001 and sets the truncation flag.
  const QByteArray over = exact + "b";
  // "é" is two bytes of UTF-8 and one character.
  const QByteArray accented = QString(12000, QChar(0xE9)).toUtf8();
  // A pair straddling the cut is left out whole.
  const QByteArray pairAtCut = QByteArray(11999, 'x') + QString::fromUcs4(U"\U0001F600").toUtf8() + "y";
  struct Case {
    const char *what;
    QString type;
    QByteArray bytes;
    std::optional<QString> text;
    bool truncated;
    // Counted in UTF-16 units after NULs are removed. The pair case has 11999 + 2 + 1 = 12002
    // units, and the NUL case has 4 bytes but length 2.
    qsizetype length;
  };
  // The accented case is 24000 bytes yet is not truncated, so the limit counts characters, not
  // bytes. The upper-case "CSV" shows that kind matching ignores case.
  const Case cases[] = {
      {"12,000 characters", "txt", exact, QString(exact), false, 12000},
      {"12,001 characters", "txt", over, QString(exact) + kNote, true, 12001},
      {"multi-byte characters", "CSV", accented, QString(12000, QChar(0xE9)), false, 12000},
      {"pair at the cut", "json", pairAtCut, QString(11999, 'x') + kNote, true, 12002},
      {"white space only", "txt", " \n\t  \r\n", std::nullopt, false, 7},
      {"NULs removed", "txt", QByteArray("a\0b\0", 4), QStringLiteral("ab"), false, 2},
      {"malformed UTF-8", "txt", "ok \xFF\xFE end", QStringLiteral("ok \uFFFD\uFFFD end"), false, 9},
      {"empty file", "txt", QByteArray(), std::nullopt, false, 0},
  };
  for (const auto &c : cases) {
    // The in-memory bytes are always "ignored", so every expected text must come from the file.
    const ExtractedText result = extract(c.type, QByteArray("ignored"), write("f." + c.type, c.bytes));
    EXPECT_EQ(result.text, c.text) << c.what;
    EXPECT_EQ(result.wasTruncated, c.truncated) << c.what;
    EXPECT_EQ(result.originalLength, c.length) << c.what;
    // hasContent must agree with the text: whitespace-only and empty files give no text but still
    // report their length.
    EXPECT_EQ(result.hasContent(), c.text.has_value()) << c.what;
  }
}

// An unreadable or empty path falls back to the passed bytes. With no bytes either, the result
// equals a default ExtractedText.
TEST_F(TextExtractionTest, UnreadablePathFallsBackToTheGivenBytes) {
  const ExtractedText fromBytes = extract("txt", "from memory", dir.filePath("missing.txt"));
  EXPECT_EQ(fromBytes.text, QStringLiteral("from memory"));
  const ExtractedText noPath = extract("json", "{}", QString());
  EXPECT_EQ(noPath.text, QStringLiteral("{}"));
  EXPECT_EQ(extract("txt", QByteArray(), dir.filePath("missing.txt")), ExtractedText{});
}

// The file exists and the passed bytes are plain text, yet these kinds, including an empty kind,
// give the default result.
TEST_F(TextExtractionTest, OtherKindsGiveTheEmptyResult) {
  const QString path = write("doc.pdf", "%PDF-1.4 text");
  for (const QString type : {"pdf", "md", "", "docx"})
    EXPECT_EQ(extract(type, "plain text", path), ExtractedText{}) << type.toStdString();
}

// 100000 random bytes must come back byte for byte. The outer optional says the task finished, and
// the inner one is empty when reading fails.
TEST_F(TextExtractionTest, ReadFileBytesNativeAnswersNoneOnAnyError) {
  const QByteArray bytes = test::randomBytes(100000);
  auto read = test::settle(FileTextExtractorService::readFileBytesNative(write("data.bin", bytes)));
  ASSERT_TRUE(read->value);
  EXPECT_EQ(*read->value, bytes);
  // A missing file and an empty path both finish normally with no bytes, rather than throwing.
  for (const QString &path : {dir.filePath("missing"), QString()}) {
    auto none = test::settle(FileTextExtractorService::readFileBytesNative(path));
    ASSERT_TRUE(none->value);
    EXPECT_FALSE(*none->value);
  }
}

} // namespace
} // namespace orvel
