// The drawer's grouped list: grouping, pinned groups first, search, counts
// after filtering, and that changes arrive as row inserts and removes.
#include "core/virtual_timers.h"
#include "views/home/conversation_sections_model.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace orvel {
namespace {

constexpr qint64 kHour = 3600LL * 1000 * 1000;

class SectionsTest : public ::testing::Test {
protected:
  Conversation conv(const char *id, const char *title, AIServiceType type, qint64 hoursBack, bool pinned = false) {
    const DateTime at = DateTime::fromMicrosSinceEpoch(clock.wallMicros() - hoursBack * kHour);
    return Conversation(QString::fromUtf8(id), QString::fromUtf8(title), type, at, at, {}, pinned);
  }
  // Rows as "H:label" and "C:title".
  QStringList rows() const {
    QStringList out;
    for (int i = 0; i < model.rowCount(); ++i) {
      const QModelIndex ix = model.index(i);
      out << (ix.data(ConversationSectionsModel::KindRole).toString() == QLatin1String("header")
                  ? QStringLiteral("H:") + ix.data(ConversationSectionsModel::LabelRole).toString()
                  : QStringLiteral("C:") + ix.data(ConversationSectionsModel::TitleRole).toString());
    }
    return out;
  }
  // Sorted as the application state lists them: pinned first, then newest.
  QList<Conversation> sample() {
    return {conv("p", "Pinned poem", AIServiceType::gemini, 50, true), conv("a", "Alpha notes", AIServiceType::claude, 1),
            conv("b", "Beta  spaced", AIServiceType::chatGPT, 2), conv("c", "alpha Plan", AIServiceType::claude, 3),
            conv("d", "Gemini older", AIServiceType::gemini, 4)};
  }

  VirtualClock clock;
  ConversationSectionsModel model{clock};
};

TEST_F(SectionsTest, GroupsByTypeInOrderOfEachGroupsFirstConversation) {
  model.setConversations(sample());
  // The pinned Gemini conversation is older than every other one, yet its
  // group comes first.
  EXPECT_EQ(rows(), (QStringList{"H:Gemini (2)", "C:Pinned poem", "C:Gemini older", "H:Claude (2)", "C:Alpha notes",
                                 "C:alpha Plan", "H:ChatGPT (1)", "C:Beta  spaced"}));
  EXPECT_EQ(model.emptyText(), QString());
}

TEST_F(SectionsTest, SearchMatchesTitlesCaseInsensitivelyAndCountsAfterFiltering) {
  model.setConversations(sample());
  struct Case {
    const char *query;
    QStringList rows;
  } cases[] = {
      {"ALPHA", {"H:Claude (2)", "C:Alpha notes", "C:alpha Plan"}},
      {"o", {"H:Gemini (2)", "C:Pinned poem", "C:Gemini older", "H:Claude (1)", "C:Alpha notes"}},
      {"  ", {"H:ChatGPT (1)", "C:Beta  spaced"}}, // spaces are kept, not trimmed
      {" ", {"H:Gemini (2)", "C:Pinned poem", "C:Gemini older", "H:Claude (2)", "C:Alpha notes", "C:alpha Plan",
             "H:ChatGPT (1)", "C:Beta  spaced"}},
      {"zzz", {}},
  };
  for (const Case &c : cases) {
    model.setSearchQuery(QString::fromUtf8(c.query));
    EXPECT_EQ(rows(), c.rows) << c.query;
  }
  EXPECT_EQ(model.emptyText(), QStringLiteral("No conversations found"));
}

TEST_F(SectionsTest, EmptyHistoryTexts) {
  model.setConversations({});
  EXPECT_EQ(model.emptyText(), QStringLiteral("No conversations yet.\nStart chatting to see your history here."));
  model.setSearchQuery(QStringLiteral("x"));
  EXPECT_EQ(model.emptyText(), QStringLiteral("No conversations found"));
}

TEST_F(SectionsTest, AKeystrokeRemovesAndInsertsRowsWithoutAReset) {
  model.setConversations(sample());
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  model.setSearchQuery(QStringLiteral("o"));
  model.setSearchQuery(QStringLiteral("ol"));
  model.setSearchQuery(QStringLiteral("o"));
  model.setSearchQuery(QString());
  EXPECT_EQ(resets.count(), 0);
  EXPECT_GT(removed.count(), 0);
  EXPECT_GT(inserted.count(), 0);
  EXPECT_EQ(rows().size(), 8);
  // Header counts change in place.
  EXPECT_GT(changed.count(), 0);
}

TEST_F(SectionsTest, MarksTheOpenConversationAndTellsElapsedTime) {
  model.setConversations(sample());
  model.setCurrentConversationId(QStringLiteral("a"));
  const QModelIndex alpha = model.index(4);
  ASSERT_EQ(alpha.data(ConversationSectionsModel::TitleRole).toString(), QStringLiteral("Alpha notes"));
  EXPECT_TRUE(alpha.data(ConversationSectionsModel::OpenRole).toBool());
  EXPECT_FALSE(model.index(1).data(ConversationSectionsModel::OpenRole).toBool());
  EXPECT_TRUE(model.index(1).data(ConversationSectionsModel::PinnedRole).toBool());
  EXPECT_EQ(alpha.data(ConversationSectionsModel::SubtitleRole).toString(), QStringLiteral("0 messages • 1h ago"));
  clock.step(2 * kHour);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  model.refreshTimes();
  EXPECT_EQ(model.index(4).data(ConversationSectionsModel::SubtitleRole).toString(), QStringLiteral("0 messages • 3h ago"));
  EXPECT_GT(changed.count(), 0);
}

TEST_F(SectionsTest, APinnedConversationMovesToTheFront) {
  model.setConversations(sample());
  QList<Conversation> after = sample();
  Conversation beta = after.takeAt(2);
  after.prepend(Conversation(beta.id(), beta.title(), beta.aiServiceType(), beta.createdAt(), beta.lastModified(), {}, true));
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  model.setConversations(after);
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(rows(), (QStringList{"H:ChatGPT (1)", "C:Beta  spaced", "H:Gemini (2)", "C:Pinned poem", "C:Gemini older",
                                 "H:Claude (2)", "C:Alpha notes", "C:alpha Plan"}));
}

} // namespace
} // namespace orvel
