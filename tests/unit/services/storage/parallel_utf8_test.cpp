#include "large_value_store_fixture.h"
#include "platform/keychain/parallel_utf8.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;

// Texts of several pieces, with what pieces must not split at every kind of
// position: the result equals one conversion (lone surrogates become U+FFFD,
// as the keyring backend's encoder makes them), and valid text comes back
// exactly, a leading byte order mark included.
TEST_F(LargeValueStoreTest, Utf8PiecesConvertLikeOneConversion) {
  const QString smile = QString::fromUtf8("🙂"); // a surrogate pair
  struct Case {
    const char *what;
    QString text;
    bool exact = true;
  };
  std::vector<Case> cases{
      {"empty", QString()},
      {"short", QStringLiteral("Grüße")},
      {"a leading byte order mark", QString(QChar(0xFEFF)) + QString(3 << 20, QLatin1Char('a'))},
  };
  QString mixed;
  for (int i = 0; mixed.size() < (9 << 20); ++i) {
    mixed += QStringLiteral("line %1: é€").arg(i) + smile + QChar(0) + QStringLiteral("—");
    if (i % 1000 == 0) mixed += QChar(0xD800); // a lone high surrogate
  }
  cases.push_back({"mixed, several pieces", mixed, false});
  QString pairs;
  for (int i = 0; i < (3 << 20); ++i) pairs += smile;
  cases.push_back({"pairs only", pairs});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    const QByteArray expected = encoder(c.text);
    const QByteArray box = await(ParallelUtf8::encode(c.text, 5, 3));
    ASSERT_EQ(box.size(), expected.size() + 8);
    EXPECT_TRUE(box.mid(5, expected.size()) == expected);
    const QString back = await(ParallelUtf8::decode(box, 5, expected.size()));
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    EXPECT_TRUE(back == QString(decoder(expected)));
    if (c.exact) EXPECT_TRUE(back == c.text);
  }
}
