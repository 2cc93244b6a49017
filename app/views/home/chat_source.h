#pragma once
// What the transcript and the composer need of the application state: the
// open conversation's messages, the request in flight, the selected model,
// and sending and stopping. The application state implements it.
#include "models/ai_service.h"
#include "models/chat_message.h"
#include "models/message_attachment.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <optional>

namespace orvel {

class ChatSource : public QObject {
  Q_OBJECT

public:
  using QObject::QObject;

  // How a send ended for the composer: accepted (the message is in the
  // conversation) or refused with the message for the user.
  struct SendOutcome {
    bool accepted = false;
    QString errorMessage;
  };

  virtual std::optional<QString> currentConversationId() const = 0;
  virtual QList<ChatMessage> currentMessages() const = 0;
  virtual std::optional<AIService> currentService() const = 0;
  // A reply or generation runs (in whichever conversation).
  virtual bool isLoading() const = 0;
  // The running reply streams into the open conversation.
  virtual bool isStreamingHere() const { return isLoading(); }
  virtual bool isGeneratingMedia() const = 0;
  // The running reply is written in a conversation other than the open one
  // (one send runs at a time); its title says which.
  virtual bool isRunningElsewhere() const { return false; }
  virtual QString runningConversationTitle() const { return {}; }
  virtual QString streamedResponse() const = 0;
  virtual double fontSize() const = 0;

  // Completes once the message is accepted or refused, not when the reply ends.
  virtual QCoro::Task<SendOutcome> sendMessage(QString text, std::optional<MessageAttachment> attachment) = 0;
  virtual void stopGenerating() = 0;
  virtual void stopMediaGeneration() = 0;
  // Opens the conversation the running reply is written in.
  virtual void openRunningConversation() {}
  // The open conversation's last reply failed at its download step: its
  // output can be fetched again (no new generation, which would be paid again).
  virtual bool canRetryDownload() const { return false; }
  virtual void retryDownload() {}

signals:
  void stateChanged();
  // The streamed text alone changed (many times a second while a reply streams).
  void streamedResponseChanged();
};

} // namespace orvel
