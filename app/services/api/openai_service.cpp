/*
 * Builds Chat Completions requests for the proxy's text endpoint and reads their replies.
 * sendRequest posts a non-streamed body, waits up to 30 seconds and returns the first choice's
 * message content. streamRequest gives providerStream a plan whose request builder, status error
 * and OpenAIStreamParser factory run later, when the stream starts. Both paths share buildBody and
 * differ only in its stream flag and in their failure-mapping rules.
 */
#include "services/api/openai_service.h"

#include "services/api/role_messages.h"
#include "services/api/api_crash_reporting.h"
#include "services/api/api_proxy_config.h"
#include "services/api/chat_history.h"
#include "services/api/openai_stream_parser.h"
#include "services/api/provider_request.h"
#include "services/api/sse_json.h"

namespace orvel {

namespace {

// The two rule sets differ only in mapBadRequest: it is set for the one-shot send and clear for
// the stream.
const FailureMappingRules kSendMapping{/*timeoutByClass=*/false, /*mapBadRequest=*/true};
const FailureMappingRules kStreamMapping{/*timeoutByClass=*/false, /*mapBadRequest=*/false};

// Content for a message with image pages: first a text block with the prompt, then one image_url
// block per page as a data URL, e.g. mimeType image/png gives "data:image/png;base64,<page>".
Json imageBlocks(const chat::ImagePages &pages, const ChatMessage &message) {
  Json blocks = Json::array();
  blocks.push_back(Json{{"type", "text"}, {"text", chat::imagePrompt(message, pages.multiPage).toStdString()}});
  for (const QString &page : pages.pages) {
    const QString url = QStringLiteral("data:") + pages.mimeType + QStringLiteral(";base64,") + page;
    blocks.push_back(Json{{"type", "image_url"}, {"image_url", Json{{"url", url.toStdString()}, {"detail", "auto"}}}});
  }
  return blocks;
}

} // namespace

OpenAIService::OpenAIService(std::shared_ptr<AIService> service, std::shared_ptr<SecureHttpClient> clients)
    : ApiServiceBase(std::move(service), std::move(clients)) {}

QString OpenAIService::baseUrl() const { return proxyConfig()->textProxyUrl(); }

HttpHeaders OpenAIService::headers() {
  HttpHeaders h = proxyHeaders();
  h.add("X-Provider", "openai");
  return h;
}

Json OpenAIService::buildMessagesFromHistory(const QList<ChatMessage> &history, const QString &message) {
  return chat::roleContentMessages(history, message, imageBlocks);
}

Json OpenAIService::buildBody(const QList<ChatMessage> &history, const QString &message, bool stream) const {
  Json body = Json::object();
  body["model"] = effectiveModel().toStdString();
  body["messages"] = buildMessagesFromHistory(history, message);
  body["stream"] = stream;
  return body;
}

QCoro::Task<ChatMessage> OpenAIService::sendRequest(QString message, QList<ChatMessage> history, CancelToken cancel) {
  // The shared owner keeps the service alive across the co_await.
  auto self = std::static_pointer_cast<OpenAIService>(shared_from_this());
  const QString model = effectiveModel();
  // Held as a shared_ptr so the reporting reference is still valid in the catch block after the
  // await.
  const std::shared_ptr<ApiCrashReporting> reporter = crashReporting();
  ApiCrashReporting &reporting = *reporter;
  if (reporting.isEnabled()) {
    reporting.addBreadcrumb(
        QStringLiteral("OpenAI API request"), QStringLiteral("api"), ReportLevel::info,
        Json{{"model", model.toStdString()}, {"history_length", history.size()}, {"content_length", message.size()}});
  }
  try {
    HttpRequest request = jsonPost(proxyConfig()->textProxyUrl(), headers(), buildBody(history, message, false));
    const HttpResponse response =
        co_await sendWithin(timers(), client(), std::move(request), cancel, std::chrono::seconds(30), []() {
          return std::make_exception_ptr(Exception(QStringLiteral("Request timeout after 30 seconds")));
        });
    if (response.statusCode != 200) {
      throw Exception(
          QStringLiteral("OpenAI API Error (%1): %2").arg(response.statusCode).arg(openAIErrorDetail(response.bodyText())));
    }
    // A body that is not JSON fails, and the message quotes its first 200 characters.
    const Json data =
        sse::parsePayload(std::string_view(response.body.constData(), static_cast<std::size_t>(response.body.size())));
    if (data.is_discarded())
      throw Exception(QStringLiteral("Invalid JSON response from OpenAI: ") + firstChars(response.bodyText(), 200));
    // The reply must have a non-empty choices array whose first entry is an object with a
    // non-empty string message.content; each other shape throws its own error.
    const Json *choices = sse::member(data, "choices");
    if (!choices || !choices->is_array() || choices->empty())
      throw Exception(QStringLiteral("OpenAI returned no choices in response"));
    const Json &choice = (*choices)[0];
    if (!choice.is_object()) {
      throw Exception(QStringLiteral("Unexpected OpenAI response format: choice is ") + QString::fromUtf8(choice.type_name()));
    }
    const Json *messageObject = sse::member(choice, "message");
    const Json *content = messageObject ? sse::member(*messageObject, "content") : nullptr;
    if (!content || !content->is_string() || content->get_ref<const std::string &>().empty()) {
      throw Exception(QStringLiteral("OpenAI returned empty message content"));
    }
    co_return aiReply(*self, sse::text(*content));
  } catch (...) {
    // Every failure, including those thrown above, is reported when reporting is enabled and then
    // rethrown after mapProviderFailure.
    std::exception_ptr error = std::current_exception();
    if (reporting.isEnabled()) {
      ReportCapture capture;
      capture.tags = {{QStringLiteral("api"), QStringLiteral("openai")}, {QStringLiteral("model"), model}};
      capture.contextName = QStringLiteral("openai_request");
      capture.context = Json{{"endpoint", proxyConfig()->textProxyUrl().toStdString()},
                             {"model", model.toStdString()},
                             {"content_length", message.size()},
                             {"history_count", history.size()}};
      reporting.captureException(error, std::move(capture));
    }
    std::rethrow_exception(mapProviderFailure(error, /*streamed=*/false, kSendMapping));
  }
}

Stream<QString> OpenAIService::streamRequest(QString message, QList<ChatMessage> history) {
  auto self = std::static_pointer_cast<OpenAIService>(shared_from_this());
  // buildRequest fills this in when the stream builds its body, so statusError names the model
  // that was actually sent, not whatever is effective later.
  auto requestedModel = std::make_shared<QString>();
  ProviderStream plan;
  plan.buildRequest = [self, message, history, requestedModel]() {
    Json body = self->buildBody(history, message, true);
    *requestedModel = QString::fromStdString(body["model"].get<std::string>());
    return jsonPost(self->proxyConfig()->textProxyUrl(), self->headers(), body);
  };
  plan.headTimeout = std::chrono::seconds(30);
  plan.headTimeoutError = []() {
    return std::make_exception_ptr(Exception(QStringLiteral("Stream request timeout after 30 seconds")));
  };
  // The status callback holds only a weak reference, so the plan does not keep the service alive.
  std::weak_ptr<OpenAIService> weak = self;
  plan.statusError = [weak, requestedModel](int status, const QString &body) {
    // The proxy does not know the model: later sends use the next source.
    if (status == 404) {
      if (auto s = weak.lock()) s->service().setPreferredModelId(std::nullopt);
    }
    return std::make_exception_ptr(
        Exception(QStringLiteral("OpenAI Stream Error (%1) [model: %2]: %3").arg(status).arg(*requestedModel, body)));
  };
  plan.makeParser = [](StreamBodyParser::OnPiece onPiece, StreamBodyParser::IsCancelled isCancelled) {
    return std::make_unique<OpenAIStreamParser>(std::move(onPiece), std::move(isCancelled));
  };
  plan.mapping = kStreamMapping;
  return providerStream(self, std::move(plan));
}

} // namespace orvel
