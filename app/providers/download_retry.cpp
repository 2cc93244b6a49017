/*
 * Fetches again the output of a media reply whose download failed. failedLine finds the error line
 * at the end of the reply and its address. retry checks that the conversation's last message
 * qualifies, splits off the prompt and the history, and resolves a model and a service that must
 * be a FalServiceWrapper. It then awaits downloadAgain and replaces the reply only if it is still
 * the last message. _running allows one retry at a time, and changed() is emitted as it starts and
 * ends.
 */
#include "providers/download_retry.h"

#include "core/errors.h"
#include "providers/conversation_store.h"
#include "providers/providers_log.h"
#include "services/api/fal/fal_service_wrapper.h"
#include "utils/error_sanitizer.h"

#include <QPointer>
#include <QRegularExpression>

namespace orvel {

namespace {

// The failed download's line, the reply's last, and the address it names last.
const QRegularExpression &failedLine() {
  static const QRegularExpression line(
      QStringLiteral(
          "\\n\\nError: (?:Exception: )?(?:Video|Image) download failed:[^\\n]*\\((?:URL: )?(https://[^\\s()]+)\\)[^\\n]*$"),
      QRegularExpression::CaseInsensitiveOption);
  return line;
}

} // namespace

DownloadRetry::DownloadRetry(Parts parts, QObject *parent)
    : QObject(parent), _parts(std::move(parts)), _policy(_parts.mediaFolders, _parts.mediaUrlCheck) {}

std::optional<QString> DownloadRetry::failedDownloadUrl(const ChatMessage &message) {
  if (message.type != MessageType::ai) return std::nullopt;
  const QRegularExpressionMatch m = failedLine().match(message.content);
  if (!m.hasMatch()) return std::nullopt;
  return m.captured(1);
}

bool DownloadRetry::canRetry(const QList<ChatMessage> &messages) const {
  // The last message must name its model, because retry reads that model's name from it.
  if (messages.isEmpty() || !messages.back().aiService) return false;
  const std::optional<QString> url = failedDownloadUrl(messages.back());
  // Without a media URL check, no address is allowed.
  return url && _parts.mediaUrlCheck && _parts.mediaUrlCheck(*url);
}

QCoro::Task<bool> DownloadRetry::retry(QString conversationId) {
  QPointer<DownloadRetry> self(this);
  const Conversation *conversation = _parts.conversations.find(conversationId);
  if (_running || !conversation || !canRetry(conversation->messages())) co_return false;
  // The messages are copied here because the conversation can change while the download is
  // awaited.
  const QList<ChatMessage> messages = conversation->messages();
  const ChatMessage failed = messages.back();
  const QString url = *failedDownloadUrl(failed);
  // The prompt is the question the reply answers; the history is what the
  // generation saw before it.
  QString prompt;
  QList<ChatMessage> history = messages.mid(0, messages.size() - 1);
  // The prompt is taken only when a user message directly precedes the reply: user "a", ai "b",
  // user "c", failed reply gives prompt "c" and history [a, b].
  if (!history.isEmpty() && history.back().type == MessageType::user) prompt = history.takeLast().content;

  // The model's current configuration is preferred, and the copy stored with the reply is the
  // fallback.
  std::shared_ptr<AIService> model = _parts.configuredModel ? _parts.configuredModel(failed.aiService->name()) : nullptr;
  if (!model) model = std::make_shared<AIService>(*failed.aiService);
  std::shared_ptr<ApiServiceBase> service = _parts.createService ? _parts.createService(model) : nullptr;
  auto media = std::dynamic_pointer_cast<FalServiceWrapper>(service);
  // These exits come before _running is set, so no changed() is emitted.
  if (!media) co_return false;

  _running = true;
  emit changed();
  std::optional<ChatMessage> reply;
  try {
    reply = co_await media->downloadAgain(url, prompt, history);
  } catch (...) {
    qCWarning(lcProviders).noquote() << "the download retry failed:" << ErrorSanitizer::sanitizeError(std::current_exception());
  }
  media->dispose();
  // A destroyed retry object touches no members after the await.
  if (!self) co_return false;
  _running = false;

  // The reply must still be the conversation's last: a send meanwhile
  // made a new one, which this must not replace.
  const Conversation *now = _parts.conversations.find(conversationId);
  // Content and timestamp together identify the failed reply; a newer send makes another message
  // last.
  const bool stillLast = now && !now->messages().isEmpty() && now->messages().back().content == failed.content &&
                         now->messages().back().timestamp == failed.timestamp;
  if (!reply || !stillLast) {
    emit changed();
    co_return false;
  }
  // The match starts at the "\n\n" before "Error:", so the text before it is kept and the new
  // content follows a blank line.
  const qsizetype lineAt = failedLine().match(failed.content).capturedStart();
  const QString content = failed.content.left(lineAt) + QStringLiteral("\n\n") + reply->content;
  _parts.conversations.replaceLastAiMessage(conversationId, {_mediaReply(failed, content)});
  _parts.conversations.scheduleSave(/*urgent=*/true);
  emit changed();
  co_return true;
}

ChatMessage DownloadRetry::_mediaReply(const ChatMessage &failed, const QString &content) const {
  ChatMessage reply = failed;
  reply.content = content;
  return showingMedia(std::move(reply), _policy);
}

} // namespace orvel
