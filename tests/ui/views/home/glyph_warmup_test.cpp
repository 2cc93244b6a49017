// The reply the transcript draws out of sight to fill its glyph caches.
#include "core/virtual_timers.h"
#include "views/home/message_list_model.h"

#include <gtest/gtest.h>

#include <QTextDocument>

namespace orvel {
namespace {

// The reply the transcript draws once to fill its glyph caches shows every
// printable character as itself, in prose and in code, in the current size.
TEST(GlyphWarmupTest, ShowsEveryPrintableCharacterInProseAndCode) {
  VirtualTimers timers;
  MessageListModel model{timers};
  model.setStyle(20.0, true);
  const MessageBlocksModel *warmup = model.glyphWarmup();
  ASSERT_EQ(warmup->rowCount(), 2);
  QTextDocument prose;
  prose.setHtml(warmup->index(0).data(MessageBlocksModel::RichTextRole).toString());
  const QString shown = prose.toPlainText();
  const QString code = warmup->index(1).data(MessageBlocksModel::CodeRole).toString();
  EXPECT_EQ(warmup->index(1).data(MessageBlocksModel::KindRole).toString(), QStringLiteral("code"));
  for (char16_t c = 0x21; c <= 0x7E; ++c) {
    EXPECT_TRUE(shown.contains(QChar(c))) << "prose lacks " << char(c);
    EXPECT_TRUE(code.contains(QChar(c))) << "code lacks " << char(c);
  }
  EXPECT_TRUE(warmup->index(0).data(MessageBlocksModel::RichTextRole).toString().contains(QStringLiteral("20")));
}

} // namespace
} // namespace orvel
