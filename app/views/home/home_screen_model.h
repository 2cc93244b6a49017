#pragma once
// Everything the home screen shows and does, built over the application
// state's two faces (its conversations, its chat) and handed to
// HomeScreen.qml as its one required property.
#include "views/home/chat_source.h"
#include "views/home/composer_model.h"
#include "views/home/conversation_sections_model.h"
#include "views/home/conversation_source.h"
#include "views/home/drawer_controller.h"
#include "views/home/feedback_sheet_model.h"
#include "views/home/message_list_model.h"
#include "views/home/new_conversation_flow.h"
#include "views/home/notice_bar_model.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace orvel {

class HomeScreenModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made over the application state")
  Q_PROPERTY(QString title READ title NOTIFY titleChanged)
  Q_PROPERTY(bool darkMode READ darkMode WRITE setDarkMode NOTIFY darkModeChanged)
  Q_PROPERTY(orvel::NoticeBarModel *notices READ notices CONSTANT)
  Q_PROPERTY(orvel::ConversationSectionsModel *sections READ sections CONSTANT)
  Q_PROPERTY(orvel::MessageListModel *messages READ messages CONSTANT)
  Q_PROPERTY(orvel::ComposerModel *composer READ composer CONSTANT)
  Q_PROPERTY(orvel::DrawerController *drawer READ drawer CONSTANT)
  Q_PROPERTY(orvel::NewConversationFlow *newConversation READ newConversation CONSTANT)
  Q_PROPERTY(orvel::FeedbackSheetModel *feedback READ feedback CONSTANT)

public:
  // Both sources and the timers must outlive the model.
  HomeScreenModel(ConversationSource &conversations, ChatSource &chat, Timers &timers, QString supportAddress,
                  FeedbackSheetModel::UrlOpener opener, QObject *parent = nullptr);

  QString title() const;
  bool darkMode() const { return _darkMode; }
  void setDarkMode(bool dark);

  NoticeBarModel *notices() { return &_notices; }
  ConversationSectionsModel *sections() { return &_sections; }
  MessageListModel *messages() { return &_messages; }
  ComposerModel *composer() { return &_composer; }
  DrawerController *drawer() { return &_drawer; }
  NewConversationFlow *newConversation() { return &_newConversation; }
  FeedbackSheetModel *feedback() { return &_feedback; }
  // Fetches again the output of the newest reply, whose download failed.
  Q_INVOKABLE void retryDownload();

signals:
  void titleChanged();
  void darkModeChanged();
  // The title was tapped: the model picker opens (when it exists).
  void modelPickerRequested();

private:
  void _onConversationsChanged();
  void _onChatChanged();

  ConversationSource &_conversationSource;
  ChatSource &_chatSource;
  NoticeBarModel _notices;
  ConversationSectionsModel _sections;
  MessageListModel _messages;
  ComposerModel _composer;
  DrawerController _drawer;
  NewConversationFlow _newConversation;
  FeedbackSheetModel _feedback;
  QString _title;
  bool _darkMode = false;
};

} // namespace orvel
