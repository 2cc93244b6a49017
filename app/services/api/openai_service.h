/*
 * Declares the OpenAI chat service. Requests go to the proxy's text URL with "X-Provider: openai",
 * and buildBody supplies the effective model, the history as role messages (image pages as
 * image_url blocks) and the stream flag.
 */
#pragma once
// ChatGPT through the proxy's text endpoint, in the Chat Completions format.
#include "services/api/api_service_base.h"

namespace orvel {

class OpenAIService : public ApiServiceBase {
public:
  explicit OpenAIService(std::shared_ptr<AIService> service, std::shared_ptr<SecureHttpClient> clients = nullptr);

  QString baseUrl() const override;
  HttpHeaders headers();
  QCoro::Task<ChatMessage> sendRequest(QString message, QList<ChatMessage> history, CancelToken cancel) override;
  Stream<QString> streamRequest(QString message, QList<ChatMessage> history) override;

  static Json buildMessagesFromHistory(const QList<ChatMessage> &history, const QString &message);
  Json buildBody(const QList<ChatMessage> &history, const QString &message, bool stream) const;
};

} // namespace orvel
