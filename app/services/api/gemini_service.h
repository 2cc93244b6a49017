/*
 * Declares the Gemini chat service, with one-shot and streamed requests over the proxy and public
 * builders for the contents list and the full body.
 */
#pragma once
// Gemini through the proxy's text endpoint, in the "contents" format.
#include "services/api/api_service_base.h"

namespace orvel {

class GeminiService : public ApiServiceBase {
public:
  explicit GeminiService(std::shared_ptr<AIService> service, std::shared_ptr<SecureHttpClient> clients = nullptr);

  QString baseUrl() const override;
  HttpHeaders headers();
  QCoro::Task<ChatMessage> sendRequest(QString message, QList<ChatMessage> history, CancelToken cancel) override;
  Stream<QString> streamRequest(QString message, QList<ChatMessage> history) override;

  static Json buildContentsFromHistory(const QList<ChatMessage> &history, const QString &message);
  Json buildBody(const QList<ChatMessage> &history, const QString &message) const;

  // Bounds the one-shot request and the wait for the stream's head.
  static constexpr std::chrono::seconds kLimit{60};
};

} // namespace orvel
