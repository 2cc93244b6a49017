/*
 * Serves the fal queue for the app. submit() checks the model and body, claims the submission in
 * the paid-work state under a key of user, model and X-Request-Id, forwards the client's bytes to
 * fal and records the answer. status() opens the client's bound id, asks fal for the job's status
 * and, once it is completed, fetches the result. fal's answers are put into the app's words by
 * splicing members into fal's own text rather than rebuilding it, so values reach the app as fal
 * wrote them. Answers fal gives with a non-2xx status mostly go back with fal's own status and
 * content type.
 */
#include "fal_routes.h"

#include <cctype>

#include "bounded_json.h"
#include "paid_request_bounds.h"
#include "proxy_error.h"

namespace orvel::proxy {

namespace {

using Json = nlohmann::ordered_json;

StoredAnswer jsonAnswer(unsigned status, const Json &body) {
  // With error_handler_t::replace, invalid UTF-8 inside a string is written as U+FFFD instead of
  // making dump throw.
  return {status, "application/json", body.dump(-1, ' ', false, Json::error_handler_t::replace)};
}

StoredAnswer passThrough(const UpstreamResponse &r) {
  std::string type(r[http::field::content_type]);
  // fal's status and body go to the client unchanged; a missing content type is taken to be JSON.
  return {r.result_int(), type.empty() ? "application/json" : type, r.body()};
}

bool success(unsigned status) { return status >= 200 && status < 300; }

std::string lower(std::string s) {
  for (auto &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

ProxyError unreadable() { return ProxyError::upstreamUnavailable(502, "fal sent an unreadable answer"); }

// `object` (the text of a JSON object) with the member `key` (a plain name)
// of the JSON text `value` added at its end.
std::string withMember(std::string object, std::string_view key, std::string_view value) {
  // Drops the closing brace; a size above one means the object already has a member, so a comma
  // goes first. Example: "{}" becomes {"k":v}, and {"a":1} becomes {"a":1,"k":v}.
  object.pop_back();
  if (object.size() > 1) object += ',';
  object += '"';
  object += key;
  object += "\":";
  object += value;
  object += '}';
  return object;
}

// Only a missing member or the literal null counts as absent; false or 0 does not.
bool isNull(const JsonMember *m) { return !m || (m->kind == JsonKind::literal && m->value == "null"); }

// The failure fields fal gives ("detail", "error", "error_type"), as fal
// wrote them, or a plain message when it gives none.
std::string failure(const JsonMembers &source) {
  std::string out = R"({"status":"failed"})";
  bool named = false;
  for (const char *key : {"detail", "error", "error_type"}) {
    const JsonMember *m = source.find(key);
    if (isNull(m)) continue;
    out = withMember(std::move(out), key, m->value);
    // Only "detail" or "error" set named, so "error_type" alone still gets the plain message:
    // {"error_type":"x"} gives {"status":"failed","error_type":"x","error":"generation failed"}.
    named = named || std::string_view(key) != "error_type";
  }
  if (!named) out = withMember(std::move(out), "error", R"("generation failed")");
  return out;
}

// A failed job is answered with HTTP 200: the exchange with fal worked, and the failure is carried
// by the body's status.
StoredAnswer failed(const JsonMembers &source) { return {200, "application/json", failure(source)}; }

// The answer with fal's queue position, when it gave a number.
StoredAnswer queued(Json answer, const JsonMembers &source) {
  StoredAnswer out = jsonAnswer(200, answer);
  // A queue position that is not a JSON number is left out.
  if (const JsonMember *pos = source.find("queue_position"); pos && pos->kind == JsonKind::number)
    out.body = withMember(std::move(out.body), "queue_position", pos->value);
  return out;
}

// 25 MiB, the size limit handed to every fetch from fal.
constexpr std::size_t kAnswerLimit = 25u * 1024 * 1024;

} // namespace

void FalRoutes::checkModel(const std::string &model) const {
  if (model.empty()) throw ProxyError::badRequest("the request names no model");
  _models.require(model);
  if (!isSafeModelId(model, true)) throw ProxyError::badRequest("invalid model name");
  if (_config.fal.key.empty()) throw ProxyError::upstreamUnavailable(503, "fal is not configured on this server (no API key)");
}

UpstreamRequest FalRoutes::get(const std::string &path) const {
  UpstreamRequest r;
  r.method = http::verb::get;
  r.url = _config.fal.baseUrl;
  // The base URL's own path goes in front of the target, so a base with a path prefix keeps it.
  r.target = _config.fal.baseUrl.path + path;
  r.headers = {{"Authorization", "Key " + _config.fal.key}, {"Accept", "application/json"}};
  return r;
}

std::optional<std::string> FalRoutes::replayKey(const Caller &caller, const ClientRequest &request, const std::string &model) {
  const std::string requestId(request["X-Request-Id"]);
  // An absent id, or one over 200 characters, gives no key. Newlines separate user, model and id,
  // so the same X-Request-Id is keyed apart for each user and model.
  if (requestId.empty() || requestId.size() > 200) return std::nullopt;
  return caller.uid + '\n' + model + '\n' + requestId;
}

Task<FalRoutes::Answer> FalRoutes::submit(const Caller &caller, const ClientRequest &request, const std::string &model,
                                          const std::string &client, FetchAbort *abort) {
  // Refused submissions count for nothing: every check comes first.
  checkModel(model);
  // fal reads the client's own bytes; they must be one object within bounds,
  // asking for no more than the app does.
  PaidRequestBounds(_config.maxOutputTokens).checkFal(model, parseJsonObject(request.body(), _config.json));

  const auto key = replayKey(caller, request, model);
  // Held until fal has answered: the submission is the paid work.
  auto claim = co_await _paidWork.claimSubmission({caller.uid, client}, key);
  // An answer stored for an earlier submission with the same key goes back as a replay, with no
  // call to fal.
  if (claim.answer) co_return Answer{*claim.answer, true};
  // Without ownership of the claim, the submission goes to fal and its answer is neither stored
  // nor used to finish the claim.
  if (!claim.owner) co_return Answer{co_await forwardSubmit(caller, request, model, abort)};

  StoredAnswer answer;
  std::exception_ptr unexpected;
  // The claim is finished on every path: a ProxyError becomes the recorded answer, and any other
  // exception is recorded as a 500 and then rethrown.
  try {
    answer = co_await forwardSubmit(caller, request, model, abort);
  } catch (const ProxyError &e) {
    answer = {e.status(), "application/json", e.body()};
  } catch (...) {
    unexpected = std::current_exception();
  }
  if (unexpected) {
    co_await _paidWork.finishSubmission(*key, {500, "application/json", ProxyError(500, "internal", "internal error").body()},
                                        false);
    std::rethrow_exception(unexpected);
  }
  // Only an accepted job is replayed; after a failure a retry may submit anew.
  co_await _paidWork.finishSubmission(*key, answer, success(answer.status));
  co_return Answer{answer};
}

Task<StoredAnswer> FalRoutes::forwardSubmit(const Caller &caller, const ClientRequest &request, const std::string &model,
                                            FetchAbort *abort) {
  UpstreamRequest up;
  up.method = http::verb::post;
  up.url = _config.fal.baseUrl;
  up.target = _config.fal.baseUrl.path + "/" + model;
  up.headers = {{"Authorization", "Key " + _config.fal.key}, {"Content-Type", "application/json"}};
  up.body = request.body();
  auto response = co_await _client.fetch(up, kAnswerLimit, abort);
  // A refusal by fal goes back as it came.
  if (!success(response.result_int())) co_return passThrough(response);

  const JsonMembers body = JsonMembers::read(response.body(), _config.json);
  if (body.fault() != JsonFault::none) throw unreadable();
  const auto id = body.string("request_id");
  // Without a request_id, fal's body is taken as a result and passed on unchanged.
  if (!id) co_return passThrough(response); // a finished result
  if (!isSafeFalRequestId(*id)) throw unreadable();

  Json answer;
  // The client gets the bound handle, never the raw fal id, so status() can check that it belongs
  // to this user and app.
  answer["request_id"] = _binding.bind(caller.uid, falApplication(model), *id);
  answer["status"] = "in_queue";
  co_return queued(std::move(answer), body);
}

Task<StoredAnswer> FalRoutes::status(const Caller &caller, const std::string &model, const std::string &requestId) {
  checkModel(model);
  const std::string app = falApplication(model);
  // A handle bound for another user or app is answered like an unknown job.
  auto falId = _binding.open(caller.uid, app, requestId);
  if (!falId) throw ProxyError::notFound("request not found");

  const std::string base = "/" + app + "/requests/" + *falId;
  auto response = co_await _client.fetch(get(base + "/status"), kAnswerLimit);
  // fal's 404 becomes the proxy's own not-found answer.
  if (response.result_int() == 404) throw ProxyError::notFound("request not found");
  if (!success(response.result_int())) co_return passThrough(response);
  const JsonMembers body = JsonMembers::read(response.body(), _config.json);
  const auto status = body.string("status");
  if (body.fault() != JsonFault::none || !status) throw unreadable();

  const std::string &word = *status;
  Json answer;
  if (word == "IN_QUEUE") {
    answer["status"] = "in_queue";
    co_return queued(std::move(answer), body);
  }
  if (word == "IN_PROGRESS") {
    answer["status"] = "processing";
    co_return jsonAnswer(200, answer);
  }
  // Both spellings of cancelled count as failures.
  if (word == "FAILED" || word == "ERROR" || word == "CANCELED" || word == "CANCELLED") co_return failed(body);
  // Any other word is passed on lowercased: "SOMETHING_NEW" becomes "something_new".
  if (word != "COMPLETED") {
    answer["status"] = lower(word);
    co_return jsonAnswer(200, answer);
  }
  // A COMPLETED status that carries a non-null error is reported as failed, without fetching the
  // result.
  if (!isNull(body.find("error"))) co_return failed(body);

  auto result = co_await _client.fetch(get(base), kAnswerLimit);
  // A passing fault of fal is not the job's failure: the app polls again.
  if (result.result_int() == 429 || result.result_int() >= 500) co_return passThrough(result);
  const JsonMembers fields = JsonMembers::read(result.body(), _config.json);
  // Any other refusal of the result is the job's failure, with the failure fields fal sent; an
  // unreadable body has no members, so it gets the plain message.
  if (!success(result.result_int())) co_return failed(fields);
  if (fields.fault() != JsonFault::none) throw unreadable();
  // The result as fal wrote it, its own "status" replaced.
  co_return StoredAnswer{200, "application/json", fields.textWithout({"status"}, R"("status":"completed")")};
}

} // namespace orvel::proxy
