#pragma once
// The transcript: the open conversation's messages, newest first (row 0 is
// drawn at the bottom by a bottom-to-top list). Updates arrive as row
// inserts, removes and dataChanged; only another conversation resets it.
// While a reply streams, the newest AI message shows the streamed text,
// applied at most every 16 ms, and only its last block changes.
#include "core/timers.h"
#include "models/chat_message.h"
#include "views/home/markdown_renderer.h"
#include "views/home/message_blocks_model.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>

namespace orvel {

class MessageListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the home screen's model")
  Q_PROPERTY(QString listKey READ listKey NOTIFY listKeyChanged)
  Q_PROPERTY(double fontSize READ fontSize NOTIFY styleChanged)
  Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
  // A reply in every font a reply uses, for the transcript to draw once out
  // of sight so that scrolling never waits for glyphs (glyph_warmup.h).
  Q_PROPERTY(orvel::MessageBlocksModel *glyphWarmup READ glyphWarmup CONSTANT)

public:
  static constexpr std::chrono::milliseconds kStreamInterval{16};

  // copyable: an AI reply of text (no media record), whose whole text the
  // bubble's Copy puts on the clipboard. downloadRetry: the newest reply
  // failed at its download and offers to fetch it again.
  enum Role { KeyRole = Qt::UserRole + 1, IsUserRole, TimeTextRole, BlocksRole, StreamingRole, CopyableRole, DownloadRetryRole };

  explicit MessageListModel(Timers &timers, QObject *parent = nullptr);
  ~MessageListModel() override;

  // The open conversation (none: no conversation) and its messages, oldest
  // first. The same conversation again is diffed against what is shown.
  void setConversation(const std::optional<QString> &conversationId, const QList<ChatMessage> &messages);
  // A request in flight shows streamedText in the newest AI message.
  void setStreaming(bool loading, const QString &streamedText);
  void setStyle(double fontSize, bool dark);
  // Whether the newest message (row 0) offers Retry download.
  void setDownloadRetry(bool offered);

  QString listKey() const { return _conversationId.value_or(QStringLiteral("empty")); }
  double fontSize() const { return _fontSize; }
  MessageBlocksModel *glyphWarmup() const { return _glyphWarmup; }
  // The blocks of row's bubble (row 0 is the newest message).
  MessageBlocksModel *blocksAt(int row) const;
  // The whole text of row's message, as stored, on the clipboard (one copy
  // across all its paragraphs and code blocks); false for no such row.
  Q_INVOKABLE bool copyText(int row) const;

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

signals:
  void listKeyChanged();
  void styleChanged();
  void countChanged();
  // A reply that streamed into the open conversation has ended: what a
  // screen reader announces ("Claude: …").
  void replyFinished(const QString &spokenText);

private:
  // What a bubble reads is worked out once per message, not on every
  // read: a bubble scrolled into view again costs no formatting or parsing.
  // The time label is made when a bubble first asks for it (a conversation
  // that opens shows few of its messages).
  struct Entry {
    ChatMessage message;
    QString key;
    MessageBlocksModel *blocks = nullptr;
    mutable std::optional<QString> timeText;
    bool copyable = false;
  };

  int _rowOf(int messageIndex) const { return _entries.size() - 1 - messageIndex; }
  QString _keyFor(const ChatMessage &message, int messageIndex) const;
  Entry _makeEntry(const ChatMessage &message, int messageIndex);
  bool _isStreamingIndex(int messageIndex) const;
  QString _shownText(int messageIndex) const;
  void _refreshBlocks(int messageIndex);
  void _flushStream();
  MarkdownStyle _styleFor(MessageType type) const;

  Timers &_timers;
  std::optional<QString> _conversationId;
  QList<Entry> _entries; // oldest first
  bool _loading = false;
  QString _streamed;
  QString _appliedStream;
  std::optional<Timers::TimerId> _streamTimer;
  qint64 _lastFlushMicros = -1'000'000'000;
  double _fontSize = 16.0;
  MessageBlocksModel *_glyphWarmup = nullptr;
  bool _dark = false;
  bool _downloadRetry = false;
};

} // namespace orvel
