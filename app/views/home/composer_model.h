#pragma once
// The composer at the bottom of the home screen: the pending attachment, the
// field's hint, whether sending or stopping is possible, and the send
// itself. The typed text and the attachment stay until the send is
// accepted; a refused send keeps them and shows why in the notice bar.
#include "views/home/chat_source.h"
#include "views/home/notice_bar_model.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace orvel {

class ComposerModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the home screen's model")
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY changed)
  Q_PROPERTY(bool hasText READ hasText NOTIFY changed)
  Q_PROPERTY(bool hasAttachment READ hasAttachment NOTIFY changed)
  Q_PROPERTY(QString attachmentName READ attachmentName NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool sending READ sending NOTIFY changed)
  Q_PROPERTY(QString hint READ hint NOTIFY changed)
  Q_PROPERTY(bool canSend READ canSend NOTIFY changed)
  Q_PROPERTY(bool showStop READ showStop NOTIFY changed)
  Q_PROPERTY(bool runningElsewhere READ runningElsewhere NOTIFY changed)
  Q_PROPERTY(QString runningElsewhereText READ runningElsewhereText NOTIFY changed)

public:
  ComposerModel(ChatSource &source, NoticeBarModel &notices, QObject *parent = nullptr);

  QString text() const { return _text; }
  void setText(const QString &text);
  bool hasText() const { return !_text.isEmpty(); }
  bool hasAttachment() const { return _attachment.has_value(); }
  QString attachmentName() const { return _attachment ? _attachment->fileName : QString(); }
  void setPendingAttachment(std::optional<MessageAttachment> attachment);
  const std::optional<MessageAttachment> &pendingAttachment() const { return _attachment; }

  // No model, a request in flight, or a send waiting to be accepted.
  bool busy() const;
  bool sending() const { return _sending; }
  QString hint() const;
  bool canSend() const { return (hasText() || hasAttachment()) && !busy(); }
  // Only in the conversation the running reply is written in.
  bool showStop() const;
  // Another conversation's reply runs: where it is written.
  bool runningElsewhere() const { return _source.isRunningElsewhere(); }
  QString runningElsewhereText() const;

  Q_INVOKABLE void send();
  Q_INVOKABLE void stop();
  // Opens the conversation the running reply is written in.
  Q_INVOKABLE void goToRunningReply() { _source.openRunningConversation(); }
  Q_INVOKABLE void clearAttachment() { setPendingAttachment(std::nullopt); }

signals:
  void changed();
  // The field is to be emptied (a send was accepted).
  void fieldCleared();
  // The field is to take the keyboard focus again.
  void focusRequested();
  // A message was accepted: the transcript scrolls to it.
  void sent();

private:
  void _onStateChanged();
  QCoro::Task<void> _send(QString text, std::optional<MessageAttachment> attachment);

  ChatSource &_source;
  NoticeBarModel &_notices;
  QString _text;
  std::optional<MessageAttachment> _attachment;
  bool _sending = false;
  std::optional<QString> _lastConversationId;
  std::optional<AIServiceType> _lastServiceType;
};

} // namespace orvel
