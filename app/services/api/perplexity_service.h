/*
 * Declares the Perplexity provider, whose whole answers and stream heads both run under the
 * 90-second kLimit.
 */
#pragma once
// Perplexity through the proxy's text endpoint: text-only Chat Completions
// whose turns alternate.
#include "services/api/api_service_base.h"

namespace orvel {

class PerplexityService : public ApiServiceBase {
public:
  explicit PerplexityService(std::shared_ptr<AIService> service, std::shared_ptr<SecureHttpClient> clients = nullptr);

  QString baseUrl() const override;
  HttpHeaders headers();
  QCoro::Task<ChatMessage> sendRequest(QString message, QList<ChatMessage> history, CancelToken cancel) override;
  Stream<QString> streamRequest(QString message, QList<ChatMessage> history) override;

  // This is static, so it needs no service: it only reads the history and the message.
  static Json buildMessagesFromHistory(const QList<ChatMessage> &history, const QString &message);
  Json buildBody(const QList<ChatMessage> &history, const QString &message, bool stream) const;

  // sendWithin uses it as the limit for the whole answer, and providerStream uses it only for the
  // head of a stream.
  static constexpr std::chrono::seconds kLimit{90};
};

} // namespace orvel
