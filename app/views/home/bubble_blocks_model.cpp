#include "views/home/bubble_blocks_model.h"

namespace orvel {

namespace {

bool isMedia(const MessageBlock &block) { return block.kind == MessageBlock::Kind::image || block.kind == MessageBlock::Kind::video; }

} // namespace

BubbleBlocksModel::BubbleBlocksModel(QObject *parent) : QAbstractListModel(parent) {}

int BubbleBlocksModel::_rowsKeptFor(const MessageBlocksModel *next) const {
  if (!_source || !next)
    return 0;
  const QList<MessageBlock> &now = _source->blocks();
  const QList<MessageBlock> &then = next->blocks();
  const int common = std::min<int>({_rows, static_cast<int>(now.size()), static_cast<int>(then.size())});
  for (int i = 0; i < common; ++i)
    if (isMedia(now[i]) && isMedia(then[i]))
      return i;
  return common;
}

void BubbleBlocksModel::setSource(MessageBlocksModel *source) {
  if (source == _source)
    return;
  const int kept = _rowsKeptFor(source);
  if (_rows > kept) {
    beginRemoveRows({}, kept, _rows - 1);
    _rows = kept;
    endRemoveRows();
  }
  _follow(source);
  if (kept > 0)
    emit dataChanged(index(0), index(kept - 1));
  const int rows = source ? source->rowCount() : 0;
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
              [this] {
                _rows = _source->rowCount();
                endInsertRows();
              }),
      connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this,
              [this](const QModelIndex &, int first, int last) { beginRemoveRows({}, first, last); }),
      connect(source, &QAbstractItemModel::rowsRemoved, this,
              [this] {
                _rows = _source->rowCount();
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
  if (!_source || !index.isValid() || index.row() >= _rows)
    return {};
  return _source->data(_source->index(index.row()), role);
}

QHash<int, QByteArray> BubbleBlocksModel::roleNames() const { return MessageBlocksModel::roles(); }

} // namespace orvel
