/*
 * Builds Perplexity chat requests and reads their answers, posting to the proxy's text URL with
 * the proxy headers plus an X-Provider header. buildMessagesFromHistory turns the history window
 * into alternating user/assistant turns that end on the new question, and buildBody wraps them
 * with the effective model and, for streams, a stream flag. sendRequest awaits one whole answer
 * within kLimit and reads choices[0].message.content. streamRequest hands a plan to
 * providerStream, whose PerplexityStreamParser emits the delta texts. Both paths pass every
 * failure through mapProviderFailure, and only the whole-answer path also maps 400.
 */
#include "services/api/perplexity_service.h"

#include "services/api/api_proxy_config.h"
#include "services/api/chat_history.h"
#include "services/api/perplexity_stream_parser.h"
#include "services/api/provider_request.h"
#include "services/api/sse_json.h"

namespace orvel {

namespace {

// The whole-answer rules also turn a "(400)" marker into the fixed invalid-request text. Neither
// rule set matches a TimeoutException by its class, so only the word "timeout" in the text selects
// the time-out wording.
const FailureMappingRules kSendMapping{/*timeoutByClass=*/false, /*mapBadRequest=*/true};
const FailureMappingRules kStreamMapping{/*timeoutByClass=*/false, /*mapBadRequest=*/false};

struct Turn {
  bool user;
  QString content;
};

} // namespace

PerplexityService::PerplexityService(std::shared_ptr<AIService> service, std::shared_ptr<SecureHttpClient> clients)
    : ApiServiceBase(std::move(service), std::move(clients)) {}

QString PerplexityService::baseUrl() const { return proxyConfig()->textProxyUrl(); }

HttpHeaders PerplexityService::headers() {
  HttpHeaders h = proxyHeaders();
  h.add("X-Provider", "perplexity");
  return h;
}

Json PerplexityService::buildMessagesFromHistory(const QList<ChatMessage> &history, const QString &message) {
  QList<Turn> turns;
  for (const ChatMessage *m : chat::historyWindow(history)) {
    turns.append(Turn{chat::isUserTurn(*m), chat::extractedTextForm(*m).value_or(m->content)});
  }
  // The new message is added only when the last window turn is a user turn whose text already
  // contains it. For example, a history ending with the user turn "hi there" and the message "hi"
  // adds nothing.
  const bool asked = !turns.isEmpty() && turns.last().user && turns.last().content.contains(message);
  if (!asked) turns.append(Turn{true, message});

  // Turns must alternate: of a run of same-role turns the longest stays,
  // except that the turn carrying the new question always ends the list.
  QList<Turn> merged;
  for (qsizetype i = 0; i < turns.size(); ++i) {
    const Turn &turn = turns[i];
    // The last turn is the new message, or the user turn found to contain it, and it always
    // replaces its run.
    const bool isQuestion = i == turns.size() - 1;
    if (!merged.isEmpty() && merged.last().user == turn.user) {
      // Ties keep the earlier turn. Trace: [user "a", user "bbb", assistant "x", assistant "yy",
      // user "q"] merges to [user "bbb", assistant "yy", user "q"]. A window that starts with an
      // assistant turn still starts that way.
      if (isQuestion || turn.content.size() > merged.last().content.size()) merged.last() = turn;
    } else {
      merged.append(turn);
    }
  }

  Json messages = Json::array();
  for (const Turn &turn : merged) {
    messages.push_back(Json{{"role", turn.user ? "user" : "assistant"}, {"content", turn.content.toStdString()}});
  }
  return messages;
}

Json PerplexityService::buildBody(const QList<ChatMessage> &history, const QString &message, bool stream) const {
  Json body = Json::object();
  body["model"] = effectiveModel().toStdString();
  body["messages"] = buildMessagesFromHistory(history, message);
  // A whole-answer body carries no "stream" key at all.
  if (stream) body["stream"] = true;
  return body;
}

QCoro::Task<ChatMessage> PerplexityService::sendRequest(QString message, QList<ChatMessage> history, CancelToken cancel) {
  // Holding a shared pointer keeps the service alive while the coroutine is suspended, and aiReply
  // later reads it.
  auto self = std::static_pointer_cast<PerplexityService>(shared_from_this());
  try {
    HttpRequest request = jsonPost(proxyConfig()->textProxyUrl(), headers(), buildBody(history, message, false));
    // sendWithin replaces the limit's TimeoutException with this text. Because it contains
    // "timeout", mapProviderFailure then turns it into the connection-timeout wording.
    const HttpResponse response = co_await sendWithin(timers(), client(), std::move(request), cancel, kLimit, []() {
      return std::make_exception_ptr(Exception(QStringLiteral("Request timeout after 90 seconds")));
    });
    // The "(status)" marker in this text is what mapProviderFailure matches for 401, 429 and 400.
    if (response.statusCode != 200) {
      throw Exception(QStringLiteral("Perplexity API Error (%1): %2")
                          .arg(response.statusCode)
                          .arg(perplexityErrorDetail(response.bodyText())));
    }
    // A body that is no JSON yields a discarded value rather than an exception, hence the check
    // below.
    const Json data =
        sse::parsePayload(std::string_view(response.body.constData(), static_cast<std::size_t>(response.body.size())));
    if (data.is_discarded()) {
      throw Exception(QStringLiteral("Invalid JSON response from Perplexity: ") + firstChars(response.bodyText(), 200));
    }
    const Json *choices = sse::member(data, "choices");
    if (!choices || !choices->is_array() || choices->empty())
      throw Exception(QStringLiteral("No response choices from Perplexity"));
    const Json &choice = (*choices)[0];
    if (!choice.is_object()) {
      throw Exception(QStringLiteral("Unexpected Perplexity response format: choice is ") +
                      QString::fromUtf8(choice.type_name()));
    }
    // member returns nullptr for a non-object, so a missing or non-object "message" ends in the
    // no-content error.
    const Json *messageObject = sse::member(choice, "message");
    const Json *content = messageObject ? sse::member(*messageObject, "content") : nullptr;
    if (!content || !content->is_string()) throw Exception(QStringLiteral("No message content in Perplexity response"));
    co_return aiReply(*self, sse::text(*content));
  } catch (...) {
    // The exceptions thrown above pass through the mapping too, so a "(401)" status error leaves
    // as the authentication text.
    std::rethrow_exception(mapProviderFailure(std::current_exception(), /*streamed=*/false, kSendMapping));
  }
}

Stream<QString> PerplexityService::streamRequest(QString message, QList<ChatMessage> history) {
  auto self = std::static_pointer_cast<PerplexityService>(shared_from_this());
  ProviderStream plan;
  // The lambda captures copies of message and history, so the request can be built later, when the
  // stream is listened to.
  plan.buildRequest = [self, message, history]() {
    return jsonPost(self->proxyConfig()->textProxyUrl(), self->headers(), self->buildBody(history, message, true));
  };
  // The 90-second kLimit replaces ProviderStream's 30-second default head limit.
  plan.headTimeout = kLimit;
  plan.headTimeoutError = []() {
    return std::make_exception_ptr(Exception(QStringLiteral("Stream request timeout after 90 seconds")));
  };
  plan.statusError = [](int status, const QString &body) {
    return std::make_exception_ptr(
        Exception(QStringLiteral("Perplexity Stream Error (%1): %2").arg(status).arg(perplexityErrorDetail(body))));
  };
  plan.makeParser = [](StreamBodyParser::OnPiece onPiece, StreamBodyParser::IsCancelled isCancelled) {
    return std::make_unique<PerplexityStreamParser>(std::move(onPiece), std::move(isCancelled));
  };
  plan.mapping = kStreamMapping;
  return providerStream(self, std::move(plan));
}

} // namespace orvel
