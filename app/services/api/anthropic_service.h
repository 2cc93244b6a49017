/*
 * Declares the Claude service over ApiServiceBase: the send and stream overrides, the body and
 * error helpers they share, and the fixed system prompt and token cap that every request carries.
 */
#pragma once
// Claude through the proxy's text endpoint, in the Messages format.
#include "services/api/api_service_base.h"

namespace orvel {

class AnthropicService : public ApiServiceBase {
public:
  explicit AnthropicService(std::shared_ptr<AIService> service, std::shared_ptr<SecureHttpClient> clients = nullptr);

  QString baseUrl() const override;
  // Not an override: the base proxy headers plus the Claude-specific ones.
  HttpHeaders headers();
  QCoro::Task<ChatMessage> sendRequest(QString message, QList<ChatMessage> history, CancelToken cancel) override;
  Stream<QString> streamRequest(QString message, QList<ChatMessage> history) override;

  static Json buildMessagesFromHistory(const QList<ChatMessage> &history, const QString &message);
  Json buildBody(const QList<ChatMessage> &history, const QString &message, bool stream) const;
  static QString parseErrorResponse(const HttpResponse &response);
  static QString parseErrorString(const QString &body);

  static constexpr const char *kSystemPrompt = "You are a helpful AI assistant.";
  static constexpr int kMaxTokens = 64000;
};

} // namespace orvel
