#pragma once
// The blocks of one message bubble. Blocks change in place (dataChanged) or
// come at the end, so a streaming reply redraws only its last block; text
// blocks are rendered to rich text once per change.
#include "views/home/markdown_renderer.h"
#include "views/home/message_blocks.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

namespace orvel {

class MessageBlocksModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the message list")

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

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  // The roles of every blocks model, for views that show one.
  static const QHash<int, QByteArray> &roles();

private:
  QString _render(const MessageBlock &block);

  QList<MessageBlock> _blocks;
  QList<QString> _rich;
  MarkdownStyle _style;
  int _renders = 0;
};

} // namespace orvel
