/*
 * Talks to Claude through the proxy's text endpoint. buildBody turns the chat history and new
 * message into a Messages request, and headers adds Claude's tags to the base proxy headers.
 * sendRequest posts the request once, bounds the wait at 30 seconds and takes the first content
 * block's text as the reply. streamRequest instead fills a ProviderStream plan: the request is
 * built only when providerStream asks for it, and ClaudeStreamParser reads the body. Both paths
 * send failures through mapProviderFailure with the same rules, so a status error or time-out maps
 * alike whether streamed or not.
 */
#include "services/api/anthropic_service.h"

#include "services/api/role_messages.h"
#include "services/api/api_proxy_config.h"
#include "services/api/chat_history.h"
#include "services/api/claude_stream_parser.h"
#include "services/api/provider_request.h"
#include "services/api/sse_json.h"

namespace orvel {

namespace {

// One set of mapping rules for both sendRequest and streamRequest, so a failure is classified the
// same way in either mode.
const FailureMappingRules kClaudeMapping{/*timeoutByClass=*/true, /*mapBadRequest=*/true};

// Content for a message with image pages, given to chat::roleContentMessages as its callback: one
// base64 image block per page, all tagged with the pages' MIME type, then one trailing text block
// from chat::imagePrompt. For example, three pages yield four blocks, with the images first.
Json imageBlocks(const chat::ImagePages &pages, const ChatMessage &message) {
  Json blocks = Json::array();
  for (const QString &page : pages.pages) {
    blocks.push_back(
        Json{{"type", "image"},
             {"source", Json{{"type", "base64"}, {"media_type", pages.mimeType.toStdString()}, {"data", page.toStdString()}}}});
  }
  blocks.push_back(Json{{"type", "text"}, {"text", chat::imagePrompt(message, pages.multiPage).toStdString()}});
  return blocks;
}

// Wraps a non-200 status as an Exception carrying the status and the parsed detail. For example,
// status 429 with detail "rate limited" gives "Claude API Error (429): rate limited".
std::exception_ptr statusFailure(int status, const QString &detail) {
  return std::make_exception_ptr(Exception(QStringLiteral("Claude API Error (%1): %2").arg(status).arg(detail)));
}

} // namespace

AnthropicService::AnthropicService(std::shared_ptr<AIService> service, std::shared_ptr<SecureHttpClient> clients)
    : ApiServiceBase(std::move(service), std::move(clients)) {}

QString AnthropicService::baseUrl() const { return proxyConfig()->textProxyUrl(); }

// Starts from the base proxy headers, so each call reads the current tokens and request id afresh,
// then adds the Messages API version and a provider tag.
HttpHeaders AnthropicService::headers() {
  HttpHeaders h = proxyHeaders();
  h.add("anthropic-version", "2023-06-01");
  h.add("X-Provider", "anthropic");
  return h;
}

Json AnthropicService::buildMessagesFromHistory(const QList<ChatMessage> &history, const QString &message) {
  return chat::roleContentMessages(history, message, imageBlocks);
}

// The stream flag only adds "stream": true. Otherwise the one-shot and streamed bodies are
// identical, each with the fixed system prompt and token cap.
Json AnthropicService::buildBody(const QList<ChatMessage> &history, const QString &message, bool stream) const {
  Json body = Json::object();
  body["model"] = effectiveModel().toStdString();
  body["messages"] = buildMessagesFromHistory(history, message);
  body["system"] = kSystemPrompt;
  body["max_tokens"] = kMaxTokens;
  if (stream) body["stream"] = true;
  return body;
}

QString AnthropicService::parseErrorString(const QString &body) { return claudeErrorDetail(body); }
QString AnthropicService::parseErrorResponse(const HttpResponse &response) { return claudeErrorDetail(response.bodyText()); }

QCoro::Task<ChatMessage> AnthropicService::sendRequest(QString message, QList<ChatMessage> history, CancelToken cancel) {
  // Keeps the service alive across the suspensions below, since the coroutine may outlive the
  // caller's own reference.
  auto self = std::static_pointer_cast<AnthropicService>(shared_from_this());
  try {
    HttpRequest request = jsonPost(proxyConfig()->textProxyUrl(), headers(), buildBody(history, message, false));
    const HttpResponse response =
        co_await sendWithin(timers(), client(), std::move(request), cancel, std::chrono::seconds(30), []() {
          return std::make_exception_ptr(Exception(QStringLiteral("Request timeout after 30 seconds")));
        });
    // A non-200 status is thrown inside the try, so it passes through the same catch and mapping
    // as a transport failure.
    if (response.statusCode != 200) std::rethrow_exception(statusFailure(response.statusCode, parseErrorResponse(response)));

    const QString bodyText = response.bodyText();
    // Parsed from the raw bytes. A parse failure shows up as a discarded value and is reported
    // with the first 200 characters of the body text.
    const Json data =
        sse::parsePayload(std::string_view(response.body.constData(), static_cast<std::size_t>(response.body.size())));
    if (data.is_discarded()) throw Exception(QStringLiteral("Invalid JSON response from Claude: ") + firstChars(bodyText, 200));
    const Json *content = sse::member(data, "content");
    if (!content || !content->is_array() || content->empty()) throw Exception(QStringLiteral("No content in Claude response"));
    // Only the first content block is read, so a reply split across several blocks yields the
    // first block's text.
    const Json &block = (*content)[0];
    if (!block.is_object()) {
      throw Exception(QStringLiteral("Unexpected Claude response format: content block is ") +
                      QString::fromUtf8(block.type_name()));
    }
    const Json *text = sse::member(block, "text");
    // An empty string counts as no text, so an empty reply becomes an error rather than a blank
    // message.
    if (!text || !text->is_string() || text->get_ref<const std::string &>().empty()) {
      throw Exception(QStringLiteral("No text content in Claude response"));
    }
    co_return aiReply(*self, sse::text(*text));
  } catch (...) {
    // Every failure in the block, including the status and format errors thrown above, leaves as a
    // non-streamed failure mapped by the shared rules.
    std::rethrow_exception(mapProviderFailure(std::current_exception(), /*streamed=*/false, kClaudeMapping));
  }
}

Stream<QString> AnthropicService::streamRequest(QString message, QList<ChatMessage> history) {
  auto self = std::static_pointer_cast<AnthropicService>(shared_from_this());
  ProviderStream plan;
  // Captures self and copies of the message and history, so the request can be built after this
  // call has returned.
  plan.buildRequest = [self, message, history]() {
    return jsonPost(self->proxyConfig()->textProxyUrl(), self->headers(), self->buildBody(history, message, true));
  };
  plan.headTimeout = std::chrono::seconds(30);
  plan.headTimeoutError = []() {
    return std::make_exception_ptr(Exception(QStringLiteral("Stream request timeout after 30 seconds")));
  };
  // The status handler receives the body as text, so it uses parseErrorString. Its message reads
  // the same as in sendRequest.
  plan.statusError = [](int status, const QString &body) { return statusFailure(status, parseErrorString(body)); };
  plan.makeParser = [](StreamBodyParser::OnPiece onPiece, StreamBodyParser::IsCancelled isCancelled) {
    return std::make_unique<ClaudeStreamParser>(std::move(onPiece), std::move(isCancelled));
  };
  plan.mapping = kClaudeMapping;
  return providerStream(self, std::move(plan));
}

} // namespace orvel
