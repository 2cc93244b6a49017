#pragma once
// What one block view of a transcript bubble shows. The bubble's blocks model
// owns one per view and changes it in place as the bubble moves between
// messages, so QML reads the texts from here in C++: a string handed to a
// QML-declared property becomes a script-engine string, and a scroll that
// hands each new bubble its message's rich text that way fills the engine's
// heap until it collects, which costs a frame.
#include "views/home/message_blocks.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace orvel {

class BubbleBlock : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by a bubble's blocks model")
  // False for a spare view, which shows nothing.
  Q_PROPERTY(bool shown READ shown NOTIFY kindChanged FINAL)
  Q_PROPERTY(bool isCode READ isCode NOTIFY kindChanged FINAL)
  Q_PROPERTY(bool isMedia READ isMedia NOTIFY kindChanged FINAL)
  Q_PROPERTY(bool isVideo READ isVideo NOTIFY kindChanged FINAL)
  // A text block's rich text, a code block's code; empty for media.
  Q_PROPERTY(QString text READ text NOTIFY textChanged FINAL)
  // Media: the address it came from and the result record's JSON text.
  Q_PROPERTY(QString url READ url NOTIFY mediaChanged FINAL)
  Q_PROPERTY(QString metadata READ metadata NOTIFY mediaChanged FINAL)

public:
  explicit BubbleBlock(QObject *parent = nullptr);

  // Shows `block`, whose text block renders to `richText`; signals only
  // what changed.
  void show(const MessageBlock &block, const QString &richText);
  // A spare view: hidden, holding nothing.
  void clear();

  // "text", "code", "image", "video", or "none" for a spare view.
  QString kind() const;
  bool shown() const { return _shown; }
  bool isCode() const { return _shown && _kind == MessageBlock::Kind::code; }
  bool isMedia() const { return _shown && MessageBlock::isMediaKind(_kind); }
  bool isVideo() const { return _shown && _kind == MessageBlock::Kind::video; }
  const QString &text() const { return _text; }
  const QString &url() const { return _url; }
  const QString &metadata() const { return _metadata; }

signals:
  void kindChanged();
  void textChanged();
  void mediaChanged();

private:
  void _set(bool shown, MessageBlock::Kind kind, const QString &text, const QString &url, const QString &metadata);

  bool _shown = false;
  MessageBlock::Kind _kind = MessageBlock::Kind::text;
  QString _text;
  QString _url;
  QString _metadata;
};

} // namespace orvel
