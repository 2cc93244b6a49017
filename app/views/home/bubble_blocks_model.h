#pragma once
// The blocks one transcript bubble shows. The transcript reuses a bubble that
// scrolls out for a message that scrolls in; handing its block views a new
// model would make every one of them again (a text view parses and lays out
// anew either way, but making the views costs as much again). This model
// stays with the bubble: each row is one block view with a `BubbleBlock` of
// its own (role "content"), and moving to another message's blocks changes
// the rows both have in place, through their `BubbleBlock`s, and only adds
// the rest; views a shorter message does not need stay as spare rows (kind
// "none", shown by nothing) up to kRowsKept views in all, so a bubble moving
// between a question and a reply with code makes no views at all. A media
// view is never handed another message's media: such a row is taken away and
// made anew, so no player or load state carries over.
#include "views/home/bubble_block.h"
#include "views/home/message_blocks_model.h"

#include <QAbstractListModel>
#include <QMetaObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace orvel {

class BubbleBlocksModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(orvel::MessageBlocksModel *source READ source WRITE setSource NOTIFY sourceChanged)

public:
  enum Role { ContentRole = Qt::UserRole + 1 };
  // Views a bubble keeps for its blocks, used or spare.
  static constexpr int kRowsKept = 4;

  explicit BubbleBlocksModel(QObject *parent = nullptr);

  MessageBlocksModel *source() const { return _source; }
  void setSource(MessageBlocksModel *source);

  // What the view of `row` shows; the same object for as long as the row is there.
  BubbleBlock *content(int row) const { return _views.value(row); }

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

signals:
  void sourceChanged();

private:
  void _follow(MessageBlocksModel *source);
  int _sourceRows() const;
  // How many of the first rows keep their views when the bubble moves to
  // `next`, shown in `nextRows` rows.
  int _rowsKeptFor(const MessageBlocksModel *next, int nextRows) const;
  // Rows [first, last] show what the source holds there (spare rows nothing).
  void _fill(int first, int last);
  void _insertViews(int first, int last);
  void _removeViews(int first, int last);

  QPointer<MessageBlocksModel> _source;
  QList<BubbleBlock *> _views; // one per row, owned
  QList<QMetaObject::Connection> _connections;
};

} // namespace orvel
