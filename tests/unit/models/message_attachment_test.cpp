/*
 * Tests MessageAttachment's checked constructors, its file hash and integrity check, and its
 * stored JSON form. createSecure and createSecureAsync get names, paths, sizes and types against a
 * temporary directory. Each refusal is matched by the ArgumentError message that argumentMessage
 * returns. The hash and verifyIntegrity tests read real files written through the fixture's write
 * helper, then change or remove them. The JSON tests check the order of written keys, a round
 * trip, and how fromJson checks, converts and cuts stored values, throwing RecordTypeError for
 * values of the wrong type.
 */
#include "models/argument_error.h"
#include "models/message_attachment.h"
#include "models/record_type_error.h"
#include "support/async_helpers.h"

#include <QCoro/QCoroTask>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvel {
namespace {

class MessageAttachmentTest : public ::testing::Test {
protected:
  // Writes content to a path under the temporary directory, creating parent folders first.
  // WriteOnly truncates, so a second call replaces the file. The file is closed when it leaves
  // scope, before the path is returned.
  QString write(const QString &relative, const QByteArray &content) {
    const QString path = dir.filePath(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return path;
  }
  // Removed together with its contents when the fixture is destroyed.
  QTemporaryDir dir;
};

// Runs fn and returns the ArgumentError's message, or "<no error>" when nothing is thrown. Any
// other exception passes through.
QString argumentMessage(const std::function<void()> &fn) {
  try {
    fn();
  } catch (const ArgumentError &e) {
    return e.message();
  }
  return QStringLiteral("<no error>");
}

TEST_F(MessageAttachmentTest, CreateSecureRefusesInCheckOrder) {
  const QString file = write(QStringLiteral("a.txt"), "abc");
  struct Case {
    QString name;
    QString path;
    qint64 size;
    QString type;
    QString message;
  };
  // Cases follow the order of the checks. Name length (empty, or 256 units) comes first, then name
  // characters, empty path, path form, file type, a size of zero or one byte over 10485760, and
  // then reading the file. The "a|b.txt" case also has an empty path, zero size and a refused
  // type, yet it reports the name, so the name is checked before all of those.
  const Case cases[] = {
      {QString(), file, 3, "txt", "Invalid file name length"},
      {QString(256, 'n'), file, 3, "txt", "Invalid file name length"},
      {"what?.txt", file, 3, "txt", "File name contains invalid characters"},
      {"a|b.txt", QString(), 0, "exe", "File name contains invalid characters"},
      {"a.txt", QString(), 3, "txt", "File path cannot be empty"},
      {"a.txt", dir.filePath("sub/../a.txt"), 3, "txt", "Invalid file path"},
      {"a.txt", "~/a.txt", 3, "txt", "Invalid file path"},
      {"a.txt", "./~/a.txt", 3, "txt", "Invalid file path"},
      {"a.txt", "..", 3, "txt", "Invalid file path"},
      {"a.exe", file, 3, "exe", "File type not allowed: exe"},
      {"a.exe", file, 3, ".EXE", "File type not allowed: .EXE"},
      {"a.txt", file, 0, "txt", "Invalid file size"},
      {"a.txt", file, 10485761, "txt", "File size exceeds limit (10MB)"},
      {"a.txt", dir.filePath("missing.txt"), 3, "txt", "File could not be read"},
      {"a.txt", dir.path(), 3, "txt", "File could not be read"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(argumentMessage([&] { MessageAttachment::createSecure(c.name, c.path, c.size, c.type); }), c.message)
        << c.name.toStdString() << " " << c.path.toStdString();
  }
}

TEST_F(MessageAttachmentTest, CreateSecureAcceptsGoodNamesAndPaths) {
  // A double dot inside a name and a tilde inside a folder or file name are accepted, unlike a
  // ".." component or a leading "~" component in the refused cases.
  const QString dotted = write(QStringLiteral("a..b.txt"), "x");
  const QString tildeInside = write(QStringLiteral("my~folder/x~y.PDF"), "y");
  const auto a = MessageAttachment::createSecure(QStringLiteral("a..b.txt"), dotted, 1, QStringLiteral("txt"));
  EXPECT_EQ(a.filePath, dotted);
  // The name has blanks around it, and the size is exactly the 10485760 limit, which is accepted.
  const auto b = MessageAttachment::createSecure(QStringLiteral("  x~y.PDF "), tildeInside, 10485760, QStringLiteral(".PDF"));
  // Leading and trailing blanks are trimmed from the name.
  EXPECT_EQ(b.fileName, QStringLiteral("x~y.PDF"));
  EXPECT_EQ(b.fileType, QStringLiteral(".pdf")); // lower-cased, dots kept: callers pass the bare extension
  EXPECT_EQ(b.fileSize, 10485760);
  // attachedAt is set on creation, while the content fields stay empty.
  EXPECT_TRUE(b.attachedAt);
  EXPECT_FALSE(b.base64Data || b.mimeType || b.textContent || b.additionalPages);
}

TEST_F(MessageAttachmentTest, LongNamesKeepTheirExtensionAndWholeCodePoints) {
  const QString path = write(QStringLiteral("f.json"), "{}");
  struct Case {
    QString name;
    QString expected;
  };
  const QString emoji = QString::fromUtf8("\U0001F600");
  // Names are cut to at most 100 units. With an extension, the stem is cut so the whole name fits:
  // 95 units plus ".json". In the emoji case the emoji takes units 95 and 96, so the cut falls
  // back to 94 and the result has 99 units. Without an extension, with only a leading dot, or with
  // a run of trailing dots, the whole name is cut to 100.
  const Case cases[] = {
      {QString(145, 'a') + ".json", QString(95, 'a') + ".json"},
      // the cut at 95 would fall between the halves of the emoji
      {QString(94, 'a') + emoji + QString(60, 'b') + ".json", QString(94, 'a') + ".json"},
      {QString(120, 'c'), QString(100, 'c')},
      {"." + QString(120, 'd'), "." + QString(99, 'd')},
      {"x" + QString(110, '.'), "x" + QString(99, '.')},
  };
  for (const Case &c : cases) {
    const auto a = MessageAttachment::createSecure(c.name, path, 2, QStringLiteral("json"));
    EXPECT_EQ(a.fileName, c.expected);
    EXPECT_LE(a.fileName.size(), 100);
  }
}

TEST_F(MessageAttachmentTest, HashCoversEveryBlock) {
  struct Case {
    const char *what;
    QByteArray content;
  };
  // Two full 65536-byte blocks plus 5 bytes. The pattern has period 251, so no block matches the
  // one before it.
  QByteArray big(65536 * 2 + 5, Qt::Uninitialized);
  for (qsizetype i = 0; i < big.size(); ++i) big[i] = char(i * 31 % 251);
  const Case cases[] = {{"short", "abc"}, {"one block exactly", big.left(65536)}, {"several blocks", big}};
  for (const Case &c : cases) {
    const QString path = write(QString::fromLatin1(c.what) + ".txt", c.content);
    // The size passed is 1 for every file, yet the hash must cover the whole file, so the stated
    // size does not limit what is hashed.
    const auto a = MessageAttachment::createSecure(QStringLiteral("f.txt"), path, 1, QStringLiteral("txt"));
    // The hash is the lower-case hex of SHA-256 over the file's bytes, compared with
    // QCryptographicHash.
    EXPECT_EQ(*a.fileHash, QString::fromLatin1(QCryptographicHash::hash(c.content, QCryptographicHash::Sha256).toHex()))
        << c.what;
  }
  const QString abc = write(QStringLiteral("abc.txt"), "abc");
  // A fixed literal digest for "abc", so the check does not rest on QCryptographicHash alone.
  EXPECT_EQ(*MessageAttachment::createSecure(QStringLiteral("abc.txt"), abc, 3, QStringLiteral("txt")).fileHash,
            QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

TEST_F(MessageAttachmentTest, VerifyIntegrityFollowsTheFile) {
  const QString path = write(QStringLiteral("v.txt"), "original");
  const auto a = MessageAttachment::createSecure(QStringLiteral("v.txt"), path, 8, QStringLiteral("txt"));
  EXPECT_TRUE(a.verifyIntegrity());
  EXPECT_TRUE(test::awaitValue(a.verifyIntegrityAsync()));
  // New content of the same eight-byte length, so only the hash can reveal the change.
  write(QStringLiteral("v.txt"), "changed!");
  EXPECT_FALSE(a.verifyIntegrity());
  EXPECT_FALSE(test::awaitValue(a.verifyIntegrityAsync()));
  // A missing file makes the check return false rather than throw.
  QFile::remove(path);
  EXPECT_FALSE(a.verifyIntegrity());

  MessageAttachment page; // a PDF page image: no file hash by design
  page.fileName = QStringLiteral("doc.pdf");
  page.base64Data = QStringLiteral("AAAA");
  // With no hash stored, the check passes without reading any file.
  EXPECT_TRUE(page.verifyIntegrity());
}

TEST_F(MessageAttachmentTest, CreateSecureAsyncMatchesTheBlockingForm) {
  const QString path = write(QStringLiteral("async.csv"), "a,b\n1,2\n");
  const auto a =
      test::awaitValue(MessageAttachment::createSecureAsync(QStringLiteral("async.csv"), path, 8, QStringLiteral("CSV")));
  const auto b = MessageAttachment::createSecure(QStringLiteral("async.csv"), path, 8, QStringLiteral("CSV"));
  // Both forms give the same hash for the same file and lower-case the type.
  EXPECT_EQ(a.fileHash, b.fileHash);
  EXPECT_EQ(a.fileType, QStringLiteral("csv"));
  // The failing task is watched through probe's done flag and stored error. The error is then
  // rethrown so that argumentMessage can read its message.
  auto failed = test::probe(
      MessageAttachment::createSecureAsync(QStringLiteral("a.txt"), dir.filePath("none.txt"), 3, QStringLiteral("txt")));
  ASSERT_TRUE(test::waitUntil([&] { return failed->done; }));
  EXPECT_EQ(argumentMessage([&] { std::rethrow_exception(failed->error); }), QStringLiteral("File could not be read"));
}

TEST(MessageAttachmentJsonTest, RoundTripWritesTenKeysInOrder) {
  // Every field is set except fileHash and textContent, so the written object shows how unset
  // fields appear.
  MessageAttachment a;
  a.fileName = QStringLiteral("doc.pdf");
  a.filePath = QStringLiteral("/docs/doc.pdf");
  a.fileType = QStringLiteral("pdf");
  a.fileSize = 2048;
  a.attachedAt = DateTime::fromMicrosSinceEpoch(1'740'000'000'000'000);
  a.mimeType = QStringLiteral("image/jpeg");
  a.base64Data = QStringLiteral("AAAA");
  a.additionalPages = QStringList{QStringLiteral("BBBB"), QStringLiteral("CCCC")};
  const Json json = a.toJson();
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  // All ten keys are written in this order, even those whose values are unset.
  EXPECT_EQ(keys, (std::vector<std::string>{"fileName", "filePath", "fileType", "fileSize", "fileHash", "attachedAt",
                                            "base64Data", "mimeType", "textContent", "additionalPages"}));
  // An unset hash is written as null, not left out.
  EXPECT_TRUE(json["fileHash"].is_null());
  EXPECT_TRUE(json["fileSize"].is_number_integer());
  // Reading the written object back gives an equal attachment.
  EXPECT_EQ(MessageAttachment::fromJson(json), a);
}

TEST(MessageAttachmentJsonTest, StoredDataIsCheckedAndCut) {
  struct Case {
    const char *json;
    const char *error; // empty: reads
    std::function<void(const MessageAttachment &)> check;
  };
  const QString emoji = QString::fromUtf8("\U0001F600");
  const std::string longText = std::string(19999, 'x') + "\xF0\x9F\x98\x80" + "tail";
  const std::string longJson = R"({"textContent":")" + longText + R"("})";
  // Stored paths with a "~" component or a ".." component are refused, but dots or tildes inside
  // names are not. ".PNG" reads as "png" while "..." is kept. fileSize accepts integer text, with
  // "0x10" reading as 16, and reads a float or null as 0. A size below 0 or above 10485760 is
  // refused. A date that does not parse leaves attachedAt unset.
  const Case cases[] = {
      {R"({"filePath":"~/secret.txt","fileType":"txt"})", "MessageAttachment.fromJson: invalid file path in stored data", {}},
      {R"({"filePath":"/a/../etc/passwd","fileType":"txt"})", "MessageAttachment.fromJson: invalid file path in stored data", {}},
      {R"({"filePath":"/a/b..c/x~y.txt","fileType":"txt","fileSize":1})", "",
       [](const MessageAttachment &a) { EXPECT_EQ(a.filePath, QStringLiteral("/a/b..c/x~y.txt")); }},
      {R"({"fileType":".EXE"})", "MessageAttachment.fromJson: disallowed file type \".EXE\" in stored data", {}},
      {R"({"fileType":".PNG"})", "", [](const MessageAttachment &a) { EXPECT_EQ(a.fileType, QStringLiteral("png")); }},
      {R"({"fileType":"..."})", "", [](const MessageAttachment &a) { EXPECT_EQ(a.fileType, QStringLiteral("...")); }},
      {R"({"fileSize":"2048"})", "", [](const MessageAttachment &a) { EXPECT_EQ(a.fileSize, 2048); }},
      {R"({"fileSize":"0x10"})", "", [](const MessageAttachment &a) { EXPECT_EQ(a.fileSize, 16); }},
      {R"({"fileSize":2048.0})", "", [](const MessageAttachment &a) { EXPECT_EQ(a.fileSize, 0); }},
      {R"({"fileSize":null})", "", [](const MessageAttachment &a) { EXPECT_EQ(a.fileSize, 0); }},
      {R"({"fileSize":-1})", "MessageAttachment.fromJson: file size -1 out of valid range", {}},
      {R"({"fileSize":10485761})", "MessageAttachment.fromJson: file size 10485761 out of valid range", {}},
      {R"({"attachedAt":"not a date"})", "", [](const MessageAttachment &a) { EXPECT_FALSE(a.attachedAt); }},
      {R"({"additionalPages":["1","2","3","4","5",6,"7","8","9","10","11","12"]})", "",
       [](const MessageAttachment &a) {
         // The non-string 6 is dropped, and the list is cut to ten pages, so "12" is lost.
         ASSERT_TRUE(a.additionalPages);
         EXPECT_EQ(*a.additionalPages, (QStringList{"1", "2", "3", "4", "5", "7", "8", "9", "10", "11"}));
       }},
      {longJson.c_str(), "",
       [](const MessageAttachment &a) {
         // The limit is 20000 units. The character after the 19999 x's spans two units, so it and
         // the tail are dropped whole.
         ASSERT_TRUE(a.textContent);
         EXPECT_EQ(a.textContent->size(), 19999); // the emoji would have been split at 20000
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.json).substr(0, 80));
    const Json json = Json::parse(c.json);
    if (*c.error) {
      EXPECT_EQ(argumentMessage([&] { MessageAttachment::fromJson(json); }), QString::fromUtf8(c.error));
    } else {
      c.check(MessageAttachment::fromJson(json));
    }
  }
  // A value of the wrong JSON type for its field throws RecordTypeError, not ArgumentError.
  for (const char *bad : {R"({"fileName":1})", R"({"fileHash":true})", R"({"additionalPages":"p"})", R"({"attachedAt":5})",
                          R"({"textContent":[]})"})
    EXPECT_THROW(MessageAttachment::fromJson(Json::parse(bad)), RecordTypeError) << bad;
}

} // namespace
} // namespace orvel
