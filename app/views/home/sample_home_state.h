#pragma once
// A home state held in memory with a few sample conversations: what the
// screenshots and the QML tests show the home screen with, until it runs
// over the application state. Every knob is a property QML can set.
#include "views/home/chat_source.h"
#include "views/home/conversation_source.h"
#include "views/home/home_screen_model.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace orvel {

class SampleChatSource;

class SampleHomeState : public ConversationSource {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(orvel::HomeScreenModel *model READ model CONSTANT)
  Q_PROPERTY(bool loading READ isLoading WRITE setLoading NOTIFY knobsChanged)
  Q_PROPERTY(bool generatingMedia READ isGeneratingMedia WRITE setGeneratingMedia NOTIFY knobsChanged)
  Q_PROPERTY(bool modelSelected READ hasSelectedModel WRITE setModelSelected NOTIFY knobsChanged)
  Q_PROPERTY(QString streamed READ streamedResponse WRITE setStreamed NOTIFY knobsChanged)
  Q_PROPERTY(QString sendError MEMBER _sendError NOTIFY knobsChanged)
  Q_PROPERTY(QString startError MEMBER _startError NOTIFY knobsChanged)
  Q_PROPERTY(bool mailOpens MEMBER _mailOpens NOTIFY knobsChanged)
  Q_PROPERTY(int sendCount MEMBER _sendCount NOTIFY knobsChanged)
  Q_PROPERTY(QString lastSentText MEMBER _lastSentText NOTIFY knobsChanged)
  Q_PROPERTY(int stopCount MEMBER _stopCount NOTIFY knobsChanged)
  Q_PROPERTY(int mediaStopCount MEMBER _mediaStopCount NOTIFY knobsChanged)
  Q_PROPERTY(int newConversationCount MEMBER _newCount NOTIFY knobsChanged)
  Q_PROPERTY(int downloadRetryCount MEMBER _downloadRetryCount NOTIFY knobsChanged)
  Q_PROPERTY(int conversationCount READ conversationCount NOTIFY conversationsChanged)
  Q_PROPERTY(QString currentId READ currentIdText NOTIFY conversationsChanged)

public:
  explicit SampleHomeState(QObject *parent = nullptr);
  ~SampleHomeState() override;

  HomeScreenModel *model() { return _model.get(); }

  QList<Conversation> conversationsSorted() const override;
  std::optional<QString> currentConversationId() const override { return _currentId; }
  bool hasSelectedModel() const override { return _modelSelected; }
  QCoro::Task<void> switchToConversation(Conversation conversation) override;
  QCoro::Task<void> togglePinConversation(Conversation conversation) override;
  QCoro::Task<void> deleteConversation(Conversation conversation) override;
  QCoro::Task<std::optional<QString>> startNewConversation() override;

  bool isLoading() const { return _loading; }
  bool isGeneratingMedia() const { return _generatingMedia; }
  QString streamedResponse() const { return _streamed; }
  void setLoading(bool loading);
  void setGeneratingMedia(bool generating);
  void setModelSelected(bool selected);
  void setStreamed(const QString &text);
  int conversationCount() const { return _conversations.size(); }
  QString currentIdText() const { return _currentId.value_or(QString()); }

  // A pending attachment in the composer, as picking a file would leave it.
  Q_INVOKABLE void attachSampleFile();
  // A green notice in the window's notice bar.
  Q_INVOKABLE void showNotice(const QString &text);
  // A reply begins in the open conversation, with no text yet, as a send
  // leaves it (its empty message, the state loading).
  Q_INVOKABLE void beginReply();
  // A video reply whose download failed ends the open conversation, and
  // its download can be retried.
  Q_INVOKABLE void addFailedDownload();
  // The id of the conversation titled so, or "".
  Q_INVOKABLE QString idOf(const QString &title) const;

signals:
  void knobsChanged();

private:
  friend class SampleChatSource;
  void _changed();
  // Appends an AI reply with the content to the open conversation.
  void _appendReply(const QString &content);

  QList<Conversation> _conversations;
  std::optional<QString> _currentId;
  bool _loading = false;
  bool _generatingMedia = false;
  bool _modelSelected = true;
  QString _streamed;
  QString _sendError;
  QString _startError;
  bool _mailOpens = true;
  int _sendCount = 0;
  QString _lastSentText;
  int _stopCount = 0;
  int _mediaStopCount = 0;
  int _newCount = 0;
  int _downloadRetryCount = 0;
  bool _downloadRetryOffered = false;
  std::unique_ptr<SampleChatSource> _chat;
  std::unique_ptr<HomeScreenModel> _model;
};

} // namespace orvel
