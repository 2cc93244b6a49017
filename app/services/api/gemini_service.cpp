/*
 * Sends chat turns to Gemini through the proxy's text endpoint, either as one JSON reply or as a
 * stream of text pieces. buildContentsFromHistory turns the chat history into Gemini's list of
 * user and model turns. buildBody wraps that list with the model, fixed generation settings and
 * safety settings. sendRequest posts the body asking for JSON only and walks
 * candidates[0].content.parts[0].text, failing with a separate message at each bad step.
 * streamRequest hands a request builder, a status-error builder and a GeminiStreamParser factory
 * to providerStream. Both paths pass their failures through mapProviderFailure, each with its own
 * rules.
 */
#include "services/api/gemini_service.h"

#include "services/api/api_crash_reporting.h"
#include "services/api/api_proxy_config.h"
#include "services/api/chat_history.h"
#include "services/api/gemini_stream_parser.h"
#include "services/api/provider_request.h"
#include "services/api/sse_json.h"

namespace orvel {

namespace {

// Both rule sets classify timeouts by exception class; only the one-shot send also turns on
// mapBadRequest.
const FailureMappingRules kSendMapping{/*timeoutByClass=*/true, /*mapBadRequest=*/true};
const FailureMappingRules kStreamMapping{/*timeoutByClass=*/true, /*mapBadRequest=*/false};

// The parts list of a text-only turn: a one-element array holding {"text": ...}.
Json textParts(const QString &text) { return Json::array({Json{{"text", text.toStdString()}}}); }

// An image turn opens with the prompt text from chat::imagePrompt, then has one inline_data part
// per page, all with the same MIME type; two pages give three parts.
Json imageParts(const chat::ImagePages &pages, const ChatMessage &message) {
  Json parts = Json::array();
  parts.push_back(Json{{"text", chat::imagePrompt(message, pages.multiPage).toStdString()}});
  for (const QString &page : pages.pages) {
    parts.push_back(Json{{"inline_data", Json{{"mime_type", pages.mimeType.toStdString()}, {"data", page.toStdString()}}}});
  }
  return parts;
}

// Passed as a factory to both paths, so a timed-out send and a timed-out stream head carry the
// same message.
std::exception_ptr plainTimeout() { return std::make_exception_ptr(TimeoutException(QStringLiteral("Future not completed"))); }

// Every request body gets the same four harm categories, each at BLOCK_MEDIUM_AND_ABOVE.
Json safetySettings() {
  Json list = Json::array();
  for (const char *category : {"HARM_CATEGORY_HARASSMENT", "HARM_CATEGORY_HATE_SPEECH", "HARM_CATEGORY_SEXUALLY_EXPLICIT",
                               "HARM_CATEGORY_DANGEROUS_CONTENT"}) {
    list.push_back(Json{{"category", category}, {"threshold", "BLOCK_MEDIUM_AND_ABOVE"}});
  }
  return list;
}

// One step of the answer walk, or the failure message.
const Json &step(const Json *value, bool ok, const QString &failure) {
  // A null member or a failed shape check throws that step's own message, so each malformed layer
  // of the answer is reported by name.
  if (!value || !ok) throw Exception(failure);
  return *value;
}

} // namespace

GeminiService::GeminiService(std::shared_ptr<AIService> service, std::shared_ptr<SecureHttpClient> clients)
    : ApiServiceBase(std::move(service), std::move(clients)) {}

QString GeminiService::baseUrl() const { return proxyConfig()->textProxyUrl(); }

HttpHeaders GeminiService::headers() {
  HttpHeaders h = proxyHeaders();
  h.add("X-Provider", "gemini");
  return h;
}

// Each message in chat::historyWindow becomes one turn. Extracted text is used before image pages,
// and image pages before the raw content. User turns get role "user" and all others "model".
Json GeminiService::buildContentsFromHistory(const QList<ChatMessage> &history, const QString &message) {
  Json contents = Json::array();
  for (const ChatMessage *m : chat::historyWindow(history)) {
    Json parts;
    if (auto text = chat::extractedTextForm(*m)) {
      parts = textParts(*text);
    } else if (auto pages = chat::imagePagesOf(*m)) {
      parts = imageParts(*pages, *m);
    } else {
      parts = textParts(m->content);
    }
    contents.push_back(Json{{"role", chat::isUserTurn(*m) ? "user" : "model"}, {"parts", std::move(parts)}});
  }
  // When the window already ends on a user turn, message is not added at all; an empty window
  // gives a single user turn holding message.
  if (contents.empty() || contents.back()["role"] != "user") {
    contents.push_back(Json{{"role", "user"}, {"parts", textParts(message)}});
  }
  return contents;
}

Json GeminiService::buildBody(const QList<ChatMessage> &history, const QString &message) const {
  Json body = Json::object();
  body["model"] = effectiveModel().toStdString();
  body["contents"] = buildContentsFromHistory(history, message);
  // Fixed sampling settings, shared by the send and stream paths since both build the body here.
  body["generationConfig"] = Json{{"temperature", 0.7}, {"topK", 40}, {"topP", 0.95}, {"maxOutputTokens", 65536}};
  body["safetySettings"] = safetySettings();
  return body;
}

QCoro::Task<ChatMessage> GeminiService::sendRequest(QString message, QList<ChatMessage> history, CancelToken cancel) {
  auto self = std::static_pointer_cast<GeminiService>(shared_from_this());
  try {
    HttpRequest request = jsonPost(proxyConfig()->textProxyUrl(), headers(), buildBody(history, message));
    // Gemini bodies carry no stream flag: the proxy answers one JSON reply
    // when asked for JSON alone, and relays events otherwise.
    request.headers.set("Accept", "application/json");
    // The wait is bounded by kLimit (60 s), and plainTimeout supplies the timeout error; the
    // cancel token is handed along with the request.
    const HttpResponse response = co_await sendWithin(timers(), client(), std::move(request), cancel, kLimit, plainTimeout);
    // Any status other than 200 fails with that status and geminiErrorDetail of the body, in its
    // non-stream form (false).
    if (response.statusCode != 200) {
      throw Exception(QStringLiteral("Gemini API Error (%1): %2")
                          .arg(response.statusCode)
                          .arg(geminiErrorDetail(response.bodyText(), false)));
    }
    // The whole body goes through the SSE payload parser used for stream events; a discarded
    // result means it is not JSON, and the error quotes its first 200 characters.
    const Json data =
        sse::parsePayload(std::string_view(response.body.constData(), static_cast<std::size_t>(response.body.size())));
    if (data.is_discarded())
      throw Exception(QStringLiteral("Invalid JSON response from Gemini: ") + firstChars(response.bodyText(), 200));
    const Json *candidates = sse::member(data, "candidates");
    step(candidates, candidates && candidates->is_array() && !candidates->empty(),
         QStringLiteral("No response candidates from Gemini"));
    // Only the first candidate, and below only its first part, is read; any others are ignored.
    const Json &candidate = (*candidates)[0];
    step(&candidate, candidate.is_object(),
         QStringLiteral("Unexpected Gemini response format: candidate is ") + QString::fromUtf8(candidate.type_name()));
    const Json *content = sse::member(candidate, "content");
    step(content, content && content->is_object(), QStringLiteral("Invalid response format from Gemini"));
    const Json *parts = sse::member(*content, "parts");
    step(parts, parts && parts->is_array() && !parts->empty(), QStringLiteral("No content parts in Gemini response"));
    const Json &part = (*parts)[0];
    step(&part, part.is_object(),
         QStringLiteral("Unexpected Gemini response format: part is ") + QString::fromUtf8(part.type_name()));
    const Json *text = sse::member(part, "text");
    // An empty text string is treated like a missing one.
    step(text, text && text->is_string() && !text->get_ref<const std::string &>().empty(),
         QStringLiteral("No text content in Gemini response"));
    co_return aiReply(*self, sse::text(*text));
  } catch (...) {
    // Every failure, including the ones thrown above, is rethrown after mapProviderFailure, marked
    // as not streamed.
    std::rethrow_exception(mapProviderFailure(std::current_exception(), /*streamed=*/false, kSendMapping));
  }
}

Stream<QString> GeminiService::streamRequest(QString message, QList<ChatMessage> history) {
  auto self = std::static_pointer_cast<GeminiService>(shared_from_this());
  ProviderStream plan;
  // The builder holds copies of message and history and a strong self, so it can build the request
  // after streamRequest has returned.
  plan.buildRequest = [self, message, history]() {
    return jsonPost(self->proxyConfig()->textProxyUrl(), self->headers(), self->buildBody(history, message));
  };
  plan.headTimeout = kLimit;
  plan.headTimeoutError = plainTimeout;
  plan.statusError = [](int status, const QString &body) {
    return std::make_exception_ptr(
        Exception(QStringLiteral("Gemini API Error (%1): %2").arg(status).arg(geminiErrorDetail(body, true))));
  };
  // Each parser gets a callback that reports a last, unfinished line that failed to decode as a
  // warning, with the raw chunk attached; it does nothing while crash reporting is disabled.
  plan.makeParser = [reporter = crashReporting()](StreamBodyParser::OnPiece onPiece, StreamBodyParser::IsCancelled isCancelled) {
    return std::make_unique<GeminiStreamParser>(std::move(onPiece), std::move(isCancelled), [reporter](QString rawChunk) {
      ApiCrashReporting &reporting = *reporter;
      if (!reporting.isEnabled()) return;
      ReportCapture capture;
      capture.tags = {{QStringLiteral("error_type"), QStringLiteral("stream_chunk_parse")}};
      capture.level = ReportLevel::warning;
      capture.contextName = QStringLiteral("chunk_context");
      capture.context = Json{{"service", "gemini"}, {"raw_chunk", rawChunk.toStdString()}};
      reporting.captureException(std::make_exception_ptr(FormatException(QStringLiteral("Undecodable last stream chunk"))),
                                 std::move(capture));
    });
  };
  plan.mapping = kStreamMapping;
  return providerStream(self, std::move(plan));
}

} // namespace orvel
