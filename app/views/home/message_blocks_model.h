#pragma once
// The blocks of one message bubble. Blocks change in place (dataChanged) or
// come at the end, so a streaming reply redraws only its last block; text
// blocks are rendered to rich text once per change.
#include "models/chat_message.h"
#include "views/home/markdown_renderer.h"
#include "views/home/message_blocks.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

namespace orvel {

class MessageBlocksModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the message list")
  // What a screen reader says for the bubble ("You: …", "Claude: …") and
  // the name of its Copy button, which says which reply it copies; read
  // through C++ bindings, so no text goes into the script engine.
  Q_PROPERTY(QString spokenText READ spokenText NOTIFY speechChanged FINAL)
  Q_PROPERTY(QString copyName READ copyName NOTIFY speechChanged FINAL)
  // A reply that has begun with no text yet: the bubble shows that it is
  // being written, in a line's room, so it keeps its height as text comes.
  Q_PROPERTY(bool awaitingText READ awaitingText NOTIFY awaitingTextChanged FINAL)
  // One empty line in the blocks' style: what stands in for the first line
  // takes the same height.
  Q_PROPERTY(QString lineRichText READ lineRichText NOTIFY lineRichTextChanged FINAL)

public:
  enum Role { KindRole = Qt::UserRole + 1, RichTextRole, CodeRole, LanguageRole, PathRole, UrlRole, MetadataRole };

  explicit MessageBlocksModel(QObject *parent = nullptr);

  void setBlocks(const QList<MessageBlock> &blocks);
  void setStyle(const MarkdownStyle &style);
  const QList<MessageBlock> &blocks() const { return _blocks; }
  // A text block's rendered rich text; empty for other blocks.
  QString richText(int row) const { return _rich.value(row); }
  // How often a text block was rendered; lets tests see what was redrawn.
  int renderCount() const { return _renders; }

  // The message the bubble shows; while its reply streams it is said to be
  // written. The words are worked out when first read.
  void setSpeech(const ChatMessage &message, bool streaming);
  QString spokenText() const;
  QString copyName() const;
  bool awaitingText() const { return _streaming && _blocks.isEmpty(); }
  const QString &lineRichText() const { return _lineRich; }

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  // The roles of every blocks model, for views that show one.
  static const QHash<int, QByteArray> &roles();

signals:
  void speechChanged();
  void awaitingTextChanged();
  void lineRichTextChanged();

private:
  QString _render(const MessageBlock &block);
  // Runs `change` and says whether it changed awaitingText.
  void _setBlocks(const QList<MessageBlock> &blocks);
  template <typename Change> void _watchAwaiting(Change change);
  void _speak() const;

  QList<MessageBlock> _blocks;
  QList<QString> _rich;
  QString _lineRich;
  MarkdownStyle _style;
  int _renders = 0;
  std::optional<ChatMessage> _speechOf;
  bool _streaming = false;
  mutable std::optional<QString> _spoken;
  mutable QString _copyName;
};

} // namespace orvel
