#include "views/home/message_list_model.h"

#include "views/emoji_font_fallback.h"
#include "views/home/glyph_warmup.h"
#include "views/home/relative_time.h"
#include "views/sign_font.h"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>

namespace orvel {

namespace {

// The signs that stay text which the colour emoji font also draws: in
// messages they all come from one monochrome family that has every one.
QString messageSignFamily() {
  static const QString family =
      chooseSignFamily(QStringLiteral("\u263A\u2639\u2699\u2709\u25B6\u25C0\u2600\u2601\u2602\u260E\u2660\u2663"
                                      "\u2665\u2666\u26A0\u2714\u2716\u270F\u2702\u2194\u2195\u2B05\u2B06\u2B07"));
  return family;
}

} // namespace

MessageListModel::MessageListModel(Timers &timers, QObject *parent)
    : QAbstractListModel(parent), _timers(timers), _glyphWarmup(new MessageBlocksModel(this)) {
  _glyphWarmup->setStyle(_styleFor(MessageType::ai));
  _glyphWarmup->setBlocks(glyphWarmupBlocks());
}

MessageListModel::~MessageListModel() {
  if (_streamTimer) _timers.cancel(*_streamTimer);
}

QString MessageListModel::_keyFor(const ChatMessage &message, int messageIndex) const {
  const qint64 ms = message.timestamp.millisecondsSinceEpoch();
  const QString base = listKey() + QLatin1Char('_') + QString::number(ms);
  // Two messages stored within one millisecond still get keys of their own.
  // Every key of the list has the same prefix, so an earlier key has this
  // base exactly when its message has this millisecond (compared as numbers:
  // this runs for every message of a conversation that opens).
  int same = 0;
  for (int i = 0; i < messageIndex && i < _entries.size(); ++i)
    if (_entries[i].message.timestamp.millisecondsSinceEpoch() == ms) ++same;
  return same ? base + QStringLiteral("#%1").arg(same) : base;
}

MarkdownStyle MessageListModel::_styleFor(MessageType type) const {
  MarkdownStyle style;
  style.fontSize = _fontSize;
  style.dark = _dark;
  style.emojiFamily = emojiFontFamily();
  style.signFamily = messageSignFamily();
  if (type == MessageType::user) style.textColor = Qt::white;
  else style.textColor = _dark ? QColor(0xEE, 0xEE, 0xEE) : QColor(0x42, 0x42, 0x42);
  return style;
}

bool MessageListModel::_isStreamingIndex(int messageIndex) const {
  return _loading && messageIndex == _entries.size() - 1 && _entries[messageIndex].message.type == MessageType::ai;
}

QString MessageListModel::_shownText(int messageIndex) const {
  return _isStreamingIndex(messageIndex) ? _appliedStream : _entries[messageIndex].message.content;
}

MessageListModel::Entry MessageListModel::_makeEntry(const ChatMessage &message, int messageIndex) {
  Entry entry{message, _keyFor(message, messageIndex), new MessageBlocksModel(this), std::nullopt, false};
  entry.blocks->setStyle(_styleFor(message.type));
  return entry;
}

namespace {
bool holdsMedia(const QList<MessageBlock> &blocks) {
  return std::any_of(blocks.begin(), blocks.end(), [](const MessageBlock &b) { return b.isMedia(); });
}
} // namespace

void MessageListModel::_refreshBlocks(int messageIndex) {
  Entry &entry = _entries[messageIndex];
  const QString shown = _shownText(messageIndex);
  QList<MessageBlock> blocks = messageBlocks(entry.message, shown);
  // Copy offers the stored text of a text reply: judged by the stored
  // content's blocks (the same ones unless a reply streams into it).
  const bool isAi = entry.message.type == MessageType::ai && !entry.message.content.isEmpty();
  if (!isAi) entry.copyable = false;
  else if (shown == entry.message.content) entry.copyable = !holdsMedia(blocks);
  else entry.copyable = !holdsMedia(messageBlocks(entry.message, entry.message.content));
  entry.blocks->setBlocks(blocks);
  entry.blocks->setSpeech(entry.message, _isStreamingIndex(messageIndex));
}

void MessageListModel::setConversation(const std::optional<QString> &conversationId, const QList<ChatMessage> &messages) {
  const int before = _entries.size();
  if (conversationId != _conversationId) {
    beginResetModel();
    for (Entry &e : _entries) e.blocks->deleteLater();
    _entries.clear();
    _conversationId = conversationId;
    // All rows first: while a row is the last one appended it would count as
    // the one a running reply streams into.
    for (int i = 0; i < messages.size(); ++i) _entries.append(_makeEntry(messages[i], i));
    for (int i = 0; i < messages.size(); ++i) _refreshBlocks(i);
    endResetModel();
    emit listKeyChanged();
    if (_entries.size() != before) emit countChanged();
    return;
  }
  // Messages that are gone (deleted from the end, or all after a change).
  int common = 0;
  while (common < _entries.size() && common < messages.size() &&
         _entries[common].message.timestamp == messages[common].timestamp &&
         _entries[common].message.type == messages[common].type)
    ++common;
  // The reply that streamed into the newest AI message comes back as a
  // message of its own time: it takes that row in place, so the bubble (and
  // a reader's place on it) stays.
  int replacedInPlace = -1;
  if (_loading && common + 1 == _entries.size() && common + 1 == messages.size() &&
      _entries[common].message.type == MessageType::ai && messages[common].type == MessageType::ai) {
    replacedInPlace = common;
    _entries[common].key = _keyFor(messages[common], common);
    ++common;
  }
  if (common < _entries.size()) {
    // Rows of the newest messages are the first rows.
    beginRemoveRows({}, 0, _entries.size() - common - 1);
    for (int i = common; i < _entries.size(); ++i) _entries[i].blocks->deleteLater();
    _entries.resize(common);
    endRemoveRows();
  }
  for (int i = 0; i < common; ++i) {
    if (i != replacedInPlace && _entries[i].message == messages[i]) continue;
    _entries[i].message = messages[i];
    _entries[i].timeText.reset();
    _refreshBlocks(i);
    emit dataChanged(index(_rowOf(i)), index(_rowOf(i)));
  }
  if (messages.size() > common) {
    beginInsertRows({}, 0, messages.size() - common - 1);
    for (int i = common; i < messages.size(); ++i) _entries.append(_makeEntry(messages[i], i));
    for (int i = common; i < messages.size(); ++i) _refreshBlocks(i);
    endInsertRows();
  }
  // The streaming bubble may have moved to a newer message.
  if (_loading && !_entries.isEmpty() && common < _entries.size() && common > 0) _refreshBlocks(common - 1);
  if (_entries.size() != before) emit countChanged();
}

void MessageListModel::setStreaming(bool loading, const QString &streamedText) {
  _streamed = streamedText;
  if (loading != _loading) {
    _loading = loading;
    if (_streamTimer) {
      _timers.cancel(*_streamTimer);
      _streamTimer.reset();
    }
    _appliedStream = _streamed;
    _lastFlushMicros = _timers.clock().monotonicMicros();
    if (!_entries.isEmpty()) {
      _refreshBlocks(_entries.size() - 1);
      emit dataChanged(index(0), index(0), {StreamingRole});
      // The reply is in the conversation by now: the state sets the message
      // before it clears its loading flag.
      const ChatMessage &newest = _entries.last().message;
      if (!_loading && newest.type == MessageType::ai && !newest.content.isEmpty())
        emit replyFinished(_entries.last().blocks->spokenText());
    }
    return;
  }
  if (!_loading || _streamTimer || _streamed == _appliedStream) return;
  const qint64 sinceLast = _timers.clock().monotonicMicros() - _lastFlushMicros;
  const qint64 interval = std::chrono::microseconds(kStreamInterval).count();
  if (sinceLast >= interval) {
    _flushStream();
    return;
  }
  _streamTimer = _timers.start(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(interval - sinceLast)), [this] {
        _streamTimer.reset();
        _flushStream();
      });
}

void MessageListModel::_flushStream() {
  _lastFlushMicros = _timers.clock().monotonicMicros();
  if (_streamed == _appliedStream) return;
  _appliedStream = _streamed;
  if (!_entries.isEmpty() && _isStreamingIndex(_entries.size() - 1)) _refreshBlocks(_entries.size() - 1);
}

void MessageListModel::setStyle(double fontSize, bool dark) {
  if (fontSize == _fontSize && dark == _dark) return;
  _fontSize = fontSize;
  _dark = dark;
  for (Entry &e : _entries) e.blocks->setStyle(_styleFor(e.message.type));
  _glyphWarmup->setStyle(_styleFor(MessageType::ai));
  emit styleChanged();
}

MessageBlocksModel *MessageListModel::blocksAt(int row) const {
  const int i = _entries.size() - 1 - row;
  return i >= 0 && i < _entries.size() ? _entries[i].blocks : nullptr;
}

bool MessageListModel::copyText(int row) const {
  const int i = _entries.size() - 1 - row;
  if (i < 0 || i >= _entries.size()) return false;
  QClipboard *clipboard = QGuiApplication::clipboard();
  if (!clipboard) return false;
  clipboard->setText(_entries[i].message.content);
  return true;
}

int MessageListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : _entries.size(); }

QVariant MessageListModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= _entries.size()) return {};
  const int i = _entries.size() - 1 - index.row();
  const Entry &e = _entries[i];
  switch (role) {
  case KeyRole: return e.key;
  case IsUserRole: return e.message.type == MessageType::user;
  case TimeTextRole:
    if (!e.timeText) e.timeText = formatClockTime(e.message.timestamp);
    return *e.timeText;
  case BlocksRole: return QVariant::fromValue(static_cast<QObject *>(e.blocks));
  case StreamingRole: return _isStreamingIndex(i);
  case CopyableRole: return e.copyable;
  case DownloadRetryRole: return _downloadRetry && index.row() == 0 && !_isStreamingIndex(i);
  default: return {};
  }
}

QHash<int, QByteArray> MessageListModel::roleNames() const {
  return {{KeyRole, "key"},
          {IsUserRole, "isUser"},
          {TimeTextRole, "timeText"},
          {BlocksRole, "blocks"},
          {StreamingRole, "streaming"},
          {CopyableRole, "copyable"},
          {DownloadRetryRole, "downloadRetry"}};
}

void MessageListModel::setDownloadRetry(bool offered) {
  if (offered == _downloadRetry) return;
  _downloadRetry = offered;
  if (!_entries.isEmpty()) emit dataChanged(index(0), index(0), {DownloadRetryRole});
}

} // namespace orvel
