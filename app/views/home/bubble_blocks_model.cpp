#include "views/home/bubble_blocks_model.h"

namespace orvel {

BubbleBlocksModel::BubbleBlocksModel(QObject *parent) : QAbstractListModel(parent) {}

int BubbleBlocksModel::_sourceRows() const { return _source ? _source->rowCount() : 0; }

int BubbleBlocksModel::_rowsKeptFor(const MessageBlocksModel *next, int nextRows) const {
  const QList<MessageBlock> none;
  const QList<MessageBlock> &now = _source ? _source->blocks() : none;
  const QList<MessageBlock> &then = next ? next->blocks() : none;
  const int kept = std::min(_rows, nextRows);
  for (int i = 0; i < kept && i < now.size() && i < then.size(); ++i)
    if (now[i].isMedia() && then[i].isMedia())
      return i;
  return kept;
}

void BubbleBlocksModel::setSource(MessageBlocksModel *source) {
  if (source == _source)
    return;
  const int blocks = source ? source->rowCount() : 0;
  // Views for the blocks, and spare ones up to kRowsKept views in all.
  const int rows = std::max(blocks, std::min(_rows, kRowsKept));
  const int kept = _rowsKeptFor(source, rows);
  if (_rows > kept) {
    beginRemoveRows({}, kept, _rows - 1);
    _rows = kept;
    endRemoveRows();
  }
  _follow(source);
  if (kept > 0)
    emit dataChanged(index(0), index(kept - 1));
  if (rows > kept) {
    beginInsertRows({}, kept, rows - 1);
    _rows = rows;
    endInsertRows();
  }
  emit sourceChanged();
}

// The source's own changes (a reply streaming into its last block, a new
// style) pass through row for row.
void BubbleBlocksModel::_follow(MessageBlocksModel *source) {
  for (const QMetaObject::Connection &c : std::as_const(_connections))
    disconnect(c);
  _connections.clear();
  _source = source;
  if (!source)
    return;
  _connections = {
      connect(source, &QAbstractItemModel::dataChanged, this,
              [this](const QModelIndex &from, const QModelIndex &to, const QList<int> &roles) {
                emit dataChanged(index(from.row()), index(to.row()), roles);
              }),
      connect(source, &QAbstractItemModel::rowsAboutToBeInserted, this,
              [this](const QModelIndex &, int first, int last) { beginInsertRows({}, first, last); }),
      connect(source, &QAbstractItemModel::rowsInserted, this,
              [this](const QModelIndex &, int first, int last) {
                _rows += last - first + 1;
                endInsertRows();
              }),
      connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this,
              [this](const QModelIndex &, int first, int last) { beginRemoveRows({}, first, last); }),
      connect(source, &QAbstractItemModel::rowsRemoved, this,
              [this](const QModelIndex &, int first, int last) {
                _rows -= last - first + 1;
                endRemoveRows();
              }),
      connect(source, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); }),
      connect(source, &QAbstractItemModel::modelReset, this,
              [this] {
                _rows = _source->rowCount();
                endResetModel();
              }),
      // The message list let the blocks go (another conversation): show none.
      connect(source, &QObject::destroyed, this,
              [this] {
                _connections.clear();
                if (_rows > 0) {
                  beginRemoveRows({}, 0, _rows - 1);
                  _rows = 0;
                  endRemoveRows();
                }
                emit sourceChanged();
              }),
  };
}

int BubbleBlocksModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : _rows; }

QVariant BubbleBlocksModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= _rows || !MessageBlocksModel::roles().contains(role))
    return {};
  if (index.row() < _sourceRows())
    return _source->data(_source->index(index.row()), role);
  // A spare view: hidden, holding nothing.
  return role == MessageBlocksModel::KindRole ? QStringLiteral("none") : QString();
}

QHash<int, QByteArray> BubbleBlocksModel::roleNames() const { return MessageBlocksModel::roles(); }

} // namespace orvel
