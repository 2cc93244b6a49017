// The drawer's grouped list: grouping, pinned groups first, search, counts
// after filtering, and that changes arrive as row inserts and removes.
#include "core/virtual_timers.h"
#include "views/home/conversation_sections_model.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <algorithm>

namespace orvel {
namespace {

// One hour in microseconds: 3600 s × 1000 × 1000 = 3,600,000,000. This is past the int range,
// hence the 64-bit literal.
constexpr qint64 kHour = 3600LL * 1000 * 1000;

class SectionsTest : public ::testing::Test {
protected:
  // Creation and modification are both set hoursBack hours before the virtual clock's wall time,
  // so each age is exact and stepping the clock ages every conversation alike.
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
    // The pinned Gemini conversation is by far the oldest. "Beta  spaced" has two spaces so that a
    // two-space search matches only it.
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

// "ALPHA" finds both alpha titles despite case. "o" finds Pinned poem, Gemini older and Alpha
// notes, so the Claude header drops to (1). One space matches every title, since each has a space.
// The cases run in order, so the empty text is checked after "zzz".
TEST_F(SectionsTest, SearchMatchesTitlesCaseInsensitivelyAndCountsAfterFiltering) {
  model.setConversations(sample());
  struct Case {
    const char *query;
    QStringList rows;
  } cases[] = {
      {"ALPHA", {"H:Claude (2)", "C:Alpha notes", "C:alpha Plan"}},
      {"o", {"H:Gemini (2)", "C:Pinned poem", "C:Gemini older", "H:Claude (1)", "C:Alpha notes"}},
      {"  ", {"H:ChatGPT (1)", "C:Beta  spaced"}}, // spaces are kept, not trimmed
      {" ",
       {"H:Gemini (2)", "C:Pinned poem", "C:Gemini older", "H:Claude (2)", "C:Alpha notes", "C:alpha Plan", "H:ChatGPT (1)",
        "C:Beta  spaced"}},
      {"zzz", {}},
  };
  for (const Case &c : cases) {
    model.setSearchQuery(QString::fromUtf8(c.query));
    EXPECT_EQ(rows(), c.rows) << c.query;
  }
  EXPECT_EQ(model.emptyText(), QStringLiteral("No conversations found"));
}

// With no conversations, the empty text differs by whether a search is active.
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
  // Typing on, then deleting back to no query, must shrink and regrow the list through row removes
  // and inserts. All eight rows return at the end.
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

// A view's copy of the rows, kept only from the model's change signals: it
// matches the model after every change only if each insert and remove names
// the rows it really moved.
struct RowMirror {
  // The copy is taken once here; after that it changes only through the three signals. An inserted
  // row is read after the model already holds it, so a signal naming the wrong rows shows up as a
  // mismatch with current().
  explicit RowMirror(const ConversationSectionsModel &model) : model(model) {
    for (int i = 0; i < model.rowCount(); ++i) rows << label(i);
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [this](const QModelIndex &, int first, int last) {
      for (int i = first; i <= last; ++i) rows.insert(i, label(i));
      ++insertions;
    });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex &, int first, int last) {
      rows.remove(first, last - first + 1);
      ++removals;
    });
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [this](const QModelIndex &from, const QModelIndex &to) {
      for (int i = from.row(); i <= to.row(); ++i) rows[i] = label(i);
    });
  }
  // The label, title and subtitle are joined, so headers and conversation rows both give a telling
  // string, and a stale count or age also differs.
  QString label(int i) const {
    const QModelIndex ix = model.index(i);
    return ix.data(ConversationSectionsModel::LabelRole).toString() + ix.data(ConversationSectionsModel::TitleRole).toString() +
           ix.data(ConversationSectionsModel::SubtitleRole).toString();
  }
  QStringList current() const {
    QStringList out;
    for (int i = 0; i < model.rowCount(); ++i) out << label(i);
    return out;
  }
  const ConversationSectionsModel &model;
  QStringList rows;
  int insertions = 0;
  int removals = 0;
};

TEST_F(SectionsTest, EachRunOfNeighboursArrivesAsOneChangeThatAViewCanFollow) {
  QList<Conversation> many;
  const AIServiceType types[] = {AIServiceType::claude, AIServiceType::chatGPT, AIServiceType::gemini};
  for (int i = 0; i < 300; ++i) {
    // i % 50 == 7 picks i = 7, 57, 107, 157, 207 and 257. Since 7, 57 and 107 fall on residues 1,
    // 0 and 2 mod 3, each of the three types gets two needles.
    const QByteArray title = (i % 50 == 7 ? "needle " : "topic ") + QByteArray::number(i);
    many.append(conv(QByteArray::number(i).constData(), title.constData(), types[i % 3], i + 1, i == 10));
  }
  model.setConversations(many);
  RowMirror mirror(model);

  model.setSearchQuery(QStringLiteral("needle"));
  EXPECT_EQ(mirror.rows, mirror.current());
  // Three headers, each over two needles, make 3 + 6 rows.
  EXPECT_EQ(model.rowCount(), 3 + 6);
  // Clearing the search: the 294 conversations come back around the six
  // that stayed, in runs between them, each run one insertion.
  mirror.insertions = 0;
  model.setSearchQuery(QString());
  EXPECT_EQ(mirror.rows, mirror.current());
  EXPECT_EQ(model.rowCount(), 3 + 300);
  // Each group has two kept rows, so its returning conversations fit in at most three runs. That
  // gives at most 3 × 3 insertions in all.
  EXPECT_LE(mirror.insertions, 3 * 3);

  // Moves, pins and filters in turn, each followed through the signals.
  QList<Conversation> reordered = many;
  // After the reverse and the move, the last element is the original conversation 0. It goes back
  // in front, pinned and of a fourth type, so reordered adds a group that many lacks.
  std::reverse(reordered.begin(), reordered.end());
  reordered.move(5, 250);
  const Conversation last = reordered.takeLast();
  reordered.prepend(
      Conversation(last.id(), last.title(), AIServiceType::perplexity, last.createdAt(), last.lastModified(), {}, true));
  // Each round switches lists under the previous round's query, then filters, then switches back.
  // The mirror must match after every step.
  for (const QString &query : {QStringLiteral("1"), QStringLiteral("needle 1"), QStringLiteral("9"), QString()}) {
    model.setConversations(reordered);
    EXPECT_EQ(mirror.rows, mirror.current()) << qPrintable(query);
    model.setSearchQuery(query);
    EXPECT_EQ(mirror.rows, mirror.current()) << qPrintable(query);
    model.setConversations(many);
    EXPECT_EQ(mirror.rows, mirror.current()) << qPrintable(query);
  }
  model.setSearchQuery(QString());
  EXPECT_EQ(mirror.rows, mirror.current());
  // Back on many with no query, the extra group is gone again, leaving three headers over 300
  // rows.
  EXPECT_EQ(model.rowCount(), 3 + 300);
}

TEST_F(SectionsTest, MarksTheOpenConversationAndTellsElapsedTime) {
  model.setConversations(sample());
  model.setCurrentConversationId(QStringLiteral("a"));
  // Row 4 is Alpha notes, after the Gemini header, its two rows and the Claude header. Row 1 is
  // Pinned poem.
  const QModelIndex alpha = model.index(4);
  ASSERT_EQ(alpha.data(ConversationSectionsModel::TitleRole).toString(), QStringLiteral("Alpha notes"));
  EXPECT_TRUE(alpha.data(ConversationSectionsModel::OpenRole).toBool());
  EXPECT_FALSE(model.index(1).data(ConversationSectionsModel::OpenRole).toBool());
  EXPECT_TRUE(model.index(1).data(ConversationSectionsModel::PinnedRole).toBool());
  EXPECT_EQ(alpha.data(ConversationSectionsModel::SubtitleRole).toString(), QStringLiteral("0 messages • 1h ago"));
  clock.step(2 * kHour);
  // The spy starts after the clock step, so it counts only what refreshTimes emits.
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
  // Beta is now first and pinned, so the ChatGPT group leads, and the move arrives without a
  // reset.
  model.setConversations(after);
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(rows(), (QStringList{"H:ChatGPT (1)", "C:Beta  spaced", "H:Gemini (2)", "C:Pinned poem", "C:Gemini older",
                                 "H:Claude (2)", "C:Alpha notes", "C:alpha Plan"}));
}

} // namespace
} // namespace orvel
