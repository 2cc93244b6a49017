/*
 * Gives a bubble one list row per block view, each row holding its own long-lived BubbleBlock that
 * is rewritten in place as the bubble moves to another source. setSource works out how many
 * leading rows can keep their views and removes the rest. It then switches the source with
 * _follow, refills the kept rows and appends new views. From then on, the source's own inserts,
 * removes, resets and data changes are mirrored onto the same row numbers, so row i always shows
 * source block i and rows past the source's end stay spare.
 */
#include "views/home/bubble_blocks_model.h"

#include <QJSEngine>

namespace orvel {

BubbleBlocksModel::BubbleBlocksModel(QObject *parent) : QAbstractListModel(parent) {}

int BubbleBlocksModel::_sourceRows() const { return _source ? _source->rowCount() : 0; }

// Stops at the first row where both the current and the next block are media, so that row and
// every later one are made anew. For example, with 4 views, now [text, image] and next [text,
// video, code], it returns 1. With no media pair it keeps min(views, nextRows) rows.
int BubbleBlocksModel::_rowsKeptFor(const MessageBlocksModel *next, int nextRows) const {
  const QList<MessageBlock> none;
  const QList<MessageBlock> &now = _source ? _source->blocks() : none;
  const QList<MessageBlock> &then = next ? next->blocks() : none;
  const int kept = std::min<int>(_views.size(), nextRows);
  for (int i = 0; i < kept && i < now.size() && i < then.size(); ++i)
    if (now[i].isMedia() && then[i].isMedia()) return i;
  return kept;
}

void BubbleBlocksModel::_fill(int first, int last) {
  const int sourceRows = _sourceRows();
  for (int row = first; row <= last && row < _views.size(); ++row) {
    // A row past the source's end becomes a spare view, hidden and empty.
    if (row < sourceRows) _views[row]->show(_source->blocks().at(row), _source->richText(row));
    else _views[row]->clear();
  }
}

// New views, filled before the rows are announced so a view made for one
// shows its block from the start.
void BubbleBlocksModel::_insertViews(int first, int last) {
  for (int row = first; row <= last; ++row) {
    auto *view = new BubbleBlock(this);
    // The model, as parent, owns the view; this keeps the script engine from taking it over and
    // deleting it once data() hands it to QML.
    QJSEngine::setObjectOwnership(view, QJSEngine::CppOwnership);
    _views.insert(row, view);
  }
  _fill(first, last);
}

// A removed row's view may still be read by its delegate until that goes
// too, which the view does later.
void BubbleBlocksModel::_removeViews(int first, int last) {
  // Goes from the end down, so each takeAt index still names the row meant.
  for (int row = last; row >= first; --row) _views.takeAt(row)->deleteLater();
}

void BubbleBlocksModel::setSource(MessageBlocksModel *source) {
  if (source == _source) return;
  const int blocks = source ? source->rowCount() : 0;
  // Views for the blocks, and spare ones up to kRowsKept views in all.
  const int rows = std::max<int>(blocks, std::min<int>(_views.size(), kRowsKept));
  const int kept = _rowsKeptFor(source, rows);
  // Rows are removed while the old source is still followed; _follow must come before the fills,
  // since _fill and _insertViews read _source.
  if (_views.size() > kept) {
    beginRemoveRows({}, kept, _views.size() - 1);
    _removeViews(kept, _views.size() - 1);
    endRemoveRows();
  }
  _follow(source);
  _fill(0, kept - 1);
  if (rows > kept) {
    beginInsertRows({}, kept, rows - 1);
    _insertViews(kept, rows - 1);
    endInsertRows();
  }
  emit sourceChanged();
}

// The source's own changes (a reply streaming into its last block, a new
// style) pass through row for row.
void BubbleBlocksModel::_follow(MessageBlocksModel *source) {
  for (const QMetaObject::Connection &c : std::as_const(_connections)) disconnect(c);
  _connections.clear();
  _source = source;
  if (!source) return;
  _connections = {
      connect(source, &QAbstractItemModel::dataChanged, this,
              [this](const QModelIndex &from, const QModelIndex &to) { _fill(from.row(), to.row()); }),
      connect(source, &QAbstractItemModel::rowsAboutToBeInserted, this,
              [this](const QModelIndex &, int first, int last) { beginInsertRows({}, first, last); }),
      connect(source, &QAbstractItemModel::rowsInserted, this,
              [this](const QModelIndex &, int first, int last) {
                _insertViews(first, last);
                endInsertRows();
              }),
      connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this,
              [this](const QModelIndex &, int first, int last) { beginRemoveRows({}, first, last); }),
      connect(source, &QAbstractItemModel::rowsRemoved, this,
              [this](const QModelIndex &, int first, int last) {
                _removeViews(first, last);
                endRemoveRows();
              }),
      connect(source, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); }),
      connect(source, &QAbstractItemModel::modelReset, this,
              [this] {
                if (!_views.isEmpty()) _removeViews(0, _views.size() - 1);
                // Reads the source through _source, which _follow set to this same model.
                if (_source->rowCount() > 0) _insertViews(0, _source->rowCount() - 1);
                endResetModel();
              }),
      // The message list let the blocks go (another conversation): show none.
      connect(source, &QObject::destroyed, this,
              [this] {
                // _source has already gone null through its QPointer, so every row is now dropped
                // and none are spare.
                _connections.clear();
                if (!_views.isEmpty()) {
                  beginRemoveRows({}, 0, _views.size() - 1);
                  _removeViews(0, _views.size() - 1);
                  endRemoveRows();
                }
                emit sourceChanged();
              }),
  };
}

int BubbleBlocksModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : _views.size(); }

QVariant BubbleBlocksModel::data(const QModelIndex &index, int role) const {
  // Only ContentRole carries anything: the row's BubbleBlock pointer.
  if (!index.isValid() || index.row() >= _views.size() || role != ContentRole) return {};
  return QVariant::fromValue(_views[index.row()]);
}

QHash<int, QByteArray> BubbleBlocksModel::roleNames() const { return {{ContentRole, "content"}}; }

} // namespace orvel
