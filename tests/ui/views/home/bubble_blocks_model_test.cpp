// A reused bubble's blocks: moving to another message keeps the block views
// it has (spare ones hidden), remakes media views, and passes the message's
// own changes through; a view following only the change signals always
// shows what the message holds.
#include "views/home/bubble_blocks_model.h"

#include <gtest/gtest.h>

#include <QPointer>

#include <memory>

namespace orvel {
namespace {

MessageBlock block(MessageBlock::Kind kind, const QString &text) {
  MessageBlock b;
  b.kind = kind;
  if (b.isMedia()) b.metadata = text;
  else b.text = text;
  return b;
}
MessageBlock text(const QString &t) { return block(MessageBlock::Kind::text, t); }
MessageBlock code(const QString &t) { return block(MessageBlock::Kind::code, t); }
MessageBlock image(const QString &p) { return block(MessageBlock::Kind::image, p); }
MessageBlock video(const QString &p) { return block(MessageBlock::Kind::video, p); }

// A block as a view shows it: its kind and what it holds.
QString describe(const QString &kind, const QString &text, const QString &metadata) { return kind + ':' + text + metadata; }
QString describe(const BubbleBlock *view) { return describe(view->kind(), view->text(), view->metadata()); }
QString describe(const QModelIndex &i) {
  using R = MessageBlocksModel;
  const QString kind = i.data(R::KindRole).toString();
  return describe(kind, i.data(kind == QLatin1String("code") ? R::CodeRole : R::RichTextRole).toString(),
                  i.data(R::MetadataRole).toString());
}

// Every block of a message, as a view shows it.
QStringList describeAll(const MessageBlocksModel *source) {
  QStringList out;
  for (int row = 0; row < source->rowCount(); ++row) out << describe(source->index(row));
  return out;
}

// What a view shows: the rows it made, each reading the content it was
// handed when made, following nothing but the model's signals.
struct ShownRows {
  explicit ShownRows(const QAbstractItemModel &model) : model(model) {
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [this](const QModelIndex &, int first, int last) {
      for (int row = first; row <= last; ++row) rows.insert(row, content(row));
      made += last - first + 1;
    });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
                     [this](const QModelIndex &, int first, int last) { rows.remove(first, last - first + 1); });
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [this](const QModelIndex &from, const QModelIndex &to) {
      for (int row = from.row(); row <= to.row(); ++row) rows[row] = content(row);
    });
    QObject::connect(&model, &QAbstractItemModel::modelReset, [this] {
      take();
      made += rows.size();
    });
  }
  BubbleBlock *content(int row) const { return model.index(row, 0).data(BubbleBlocksModel::ContentRole).value<BubbleBlock *>(); }
  // Takes the rows as they stand, for a view made before the test watches.
  void take() {
    rows.clear();
    for (int row = 0; row < model.rowCount(); ++row) rows.append(content(row));
  }
  // The rows a user sees: spare views show nothing.
  QStringList visible() const {
    QStringList out;
    for (const BubbleBlock *view : rows) {
      if (!view) {
        out << QStringLiteral("(no content)");
        continue;
      }
      if (view->shown()) out << describe(view);
    }
    return out;
  }
  QStringList expected(const MessageBlocksModel *source) const { return describeAll(source); }
  const QAbstractItemModel &model;
  QList<QPointer<BubbleBlock>> rows;
  int made = 0;
};

std::unique_ptr<MessageBlocksModel> blocksOf(const QList<MessageBlock> &blocks) {
  auto model = std::make_unique<MessageBlocksModel>();
  model->setBlocks(blocks);
  return model;
}

TEST(BubbleBlocksModelTest, MovingToAnotherMessageRemakesOnlyTheViewsItMust) {
  struct Case {
    const char *name;
    QList<MessageBlock> from, to;
    int made; // block views made for `to`
  };
  const QList<Case> cases = {
      {"text to text", {text("a")}, {text("b")}, 0},
      {"one block to three", {text("a")}, {text("b"), code("c"), text("d")}, 2},
      {"three blocks to one", {text("a"), code("b"), text("c")}, {code("d")}, 0},
      {"text to media", {text("a")}, {image("x.png")}, 0},
      {"media to text", {video("x.mp4")}, {text("a")}, 0},
      {"media to other media", {text("a"), image("x.png")}, {text("b"), video("y.mp4"), text("c")}, 2},
      {"to none", {text("a"), text("b")}, {}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto from = blocksOf(c.from);
    const auto to = blocksOf(c.to);
    BubbleBlocksModel bubble;
    bubble.setSource(from.get());
    ShownRows shown(bubble);
    shown.take();
    bubble.setSource(to.get());
    EXPECT_EQ(shown.visible(), shown.expected(to.get()));
    EXPECT_EQ(shown.made, c.made);
  }
}

TEST(BubbleBlocksModelTest, KeepsSpareViewsForLongerMessagesUpToALimit) {
  const auto question = blocksOf({text("q")});
  const auto reply = blocksOf({text("a"), code("b"), text("c")});
  const auto longReply = blocksOf({text("a"), code("b"), text("c"), code("d"), text("e"), code("f")});
  BubbleBlocksModel bubble;
  ShownRows shown(bubble);
  for (int round = 0; round < 3; ++round) {
    bubble.setSource(reply.get());
    EXPECT_EQ(shown.visible(), shown.expected(reply.get()));
    bubble.setSource(question.get());
    EXPECT_EQ(shown.visible(), shown.expected(question.get()));
  }
  EXPECT_EQ(shown.made, 3); // only the first reply made views

  bubble.setSource(longReply.get());
  bubble.setSource(question.get());
  EXPECT_EQ(shown.visible(), shown.expected(question.get()));
  EXPECT_EQ(bubble.rowCount(), BubbleBlocksModel::kRowsKept);
}

TEST(BubbleBlocksModelTest, FollowsTheMessagesOwnChangesAndLetsGoOfBlocksThatGo) {
  auto streaming = blocksOf({text("Here")});
  BubbleBlocksModel bubble;
  bubble.setSource(streaming.get());
  ShownRows shown(bubble);
  shown.take();

  streaming->setBlocks({text("Here is"), code("int x;")});
  EXPECT_EQ(shown.visible(), shown.expected(streaming.get()));
  streaming->setBlocks({text("Here is")});
  EXPECT_EQ(shown.visible(), shown.expected(streaming.get()));

  // A message it no longer shows changes nothing.
  auto other = blocksOf({code("y")});
  bubble.setSource(other.get());
  streaming->setBlocks({text("a"), text("b"), text("c")});
  EXPECT_EQ(shown.visible(), shown.expected(other.get()));

  other.reset(); // the conversation was closed
  EXPECT_EQ(bubble.rowCount(), 0);
  EXPECT_TRUE(shown.rows.isEmpty());
  EXPECT_FALSE(bubble.index(0).data(BubbleBlocksModel::ContentRole).isValid());
}

// A view moving between prose and code changes its format and font with the
// kind: it holds no text then, so only the new text is laid out.
TEST(BubbleBlocksModelTest, AViewChangesKindWhileItHoldsNoText) {
  const auto prose = blocksOf({text("a")});
  const auto program = blocksOf({code("int x;")});
  const auto picture = blocksOf({image("x.png")});
  BubbleBlocksModel bubble;
  bubble.setSource(prose.get());
  BubbleBlock *view = bubble.content(0);
  QStringList textsAtKindChange, metadataAtKindChange;
  QObject::connect(view, &BubbleBlock::kindChanged, [&] {
    textsAtKindChange << view->text();
    metadataAtKindChange << view->metadata();
  });

  for (MessageBlocksModel *next : {program.get(), prose.get(), picture.get()}) {
    bubble.setSource(next);
    ASSERT_EQ(bubble.content(0), view);
    EXPECT_EQ(describe(view), describeAll(next).value(0));
  }
  EXPECT_EQ(textsAtKindChange, QStringList({"", "", ""}));
  // A media view made for the new kind starts with its record.
  EXPECT_EQ(metadataAtKindChange, QStringList({"", "", "x.png"}));
}

} // namespace
} // namespace orvel
