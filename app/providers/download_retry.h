#pragma once
// Fetching again the output of a media generation whose download failed.
// The job was paid for and its output address is in the stored reply
// ("…\n\nError: Exception: Video download failed: … (https://…/output.mp4)"),
// so nothing is submitted again: the reply's own model downloads that
// address into its media folder through the generation's path, and the
// failed reply becomes the media reply a successful generation stores. Only
// the conversation's last reply, only an address the media rule allows, one
// retry at a time; a failure leaves the reply as it was, to retry again.
#include "models/chat_message.h"
#include "providers/app_state_dependencies.h"
#include "providers/media_record.h"

#include <QCoro/QCoroTask>
#include <QObject>

namespace orvel {

class ConversationStore;

class DownloadRetry : public QObject {
  Q_OBJECT

public:
  struct Parts {
    ConversationStore &conversations;
    ServiceFactory createService;
    // The configured record of a model by its name (its current settings);
    // none: the one stored with the reply.
    std::function<std::shared_ptr<AIService>(const QString &name)> configuredModel;
    QStringList mediaFolders;
    MediaUrlCheck mediaUrlCheck;
  };

  explicit DownloadRetry(Parts parts, QObject *parent = nullptr);

  // The output address of a reply that failed at its download step; none
  // for any other message.
  static std::optional<QString> failedDownloadUrl(const ChatMessage &message);
  // Whether the conversation's last message is such a reply with an
  // address the media rule allows.
  bool canRetry(const QList<ChatMessage> &messages) const;
  bool isRunning() const { return _running; }
  // True when the reply was replaced (and the history save asked for).
  QCoro::Task<bool> retry(QString conversationId);

signals:
  void changed();

private:
  ChatMessage _mediaReply(const ChatMessage &failed, const QString &content) const;

  Parts _parts;
  MediaRecordPolicy _policy;
  bool _running = false;
};

} // namespace orvel
