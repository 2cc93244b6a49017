#pragma once
// The application state as the transcript and the composer see it. While a
// reply streams, the state changes many times a second with only the
// streamed text different: those changes go out as streamedResponseChanged
// alone, so the transcript does not compare its whole message list per
// token.
#include "models/conversation.h"
#include "views/home/chat_source.h"

#include <QPointer>

namespace orvel {

class AppState;

class AppStateChat : public ChatSource {
  Q_OBJECT

public:
  explicit AppStateChat(AppState &state, QObject *parent = nullptr);

  std::optional<QString> currentConversationId() const override;
  QList<ChatMessage> currentMessages() const override;
  std::optional<AIService> currentService() const override;
  bool isLoading() const override;
  bool isStreamingHere() const override;
  bool isGeneratingMedia() const override;
  bool isRunningElsewhere() const override;
  QString runningConversationTitle() const override;
  QString streamedResponse() const override;
  double fontSize() const override;

  QCoro::Task<SendOutcome> sendMessage(QString text, std::optional<MessageAttachment> attachment) override;
  void stopGenerating() override;
  void stopMediaGeneration() override;
  void openRunningConversation() override;
  bool canRetryDownload() const override;
  void retryDownload() override;

private:
  // What, besides the streamed text, the views show; copies of the state's
  // lists, so any change to them detaches and shows as a new data pointer.
  struct Seen {
    std::optional<QString> conversationId;
    QList<ChatMessage> messages;
    bool loading = false;
    bool streamingHere = false;
    bool generatingMedia = false;
    bool runningElsewhere = false;
    QString runningTitle;
    QString serviceName;
    double fontSize = 0;
    bool downloadRetry = false;
    bool operator==(const Seen &other) const;
  };
  Seen _snapshot() const;
  // The conversation the running send replies in (none when none runs).
  std::optional<Conversation> _runningConversation() const;
  void _onStateChanged();

  AppState &_state;
  Seen _seen;
  QString _seenStream;
};

} // namespace orvel
