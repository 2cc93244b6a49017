/*
 * Calls the accounts endpoints of one project. call() posts a JSON body with the admin
 * authorization and reads an answer of at most 1 MiB. lookup, setCustomAttributes and remove wrap
 * call(). lookup and remove pass a flag that turns a USER_NOT_FOUND refusal into an empty answer
 * instead of an error.
 */
#include "account_admin.h"

#include "bounded_json.h"
#include "proxy_error.h"

namespace orvel::proxy {

Task<nlohmann::json> AccountAdmin::call(const char *operation, const nlohmann::json &body, bool *userNotFound) {
  UpstreamRequest r;
  r.method = http::verb::post;
  r.url = _baseUrl;
  // With an empty base path and project "p1", lookup targets "/v1/projects/p1/accounts:lookup".
  r.target = _baseUrl.path + "/v1/projects/" + _projectId + "/accounts:" + operation;
  r.headers = {{"Authorization", co_await _credentials.authorization()},
               {"Content-Type", "application/json"},
               {"Accept", "application/json"}};
  r.body = body.dump();
  UpstreamResponse response;
  try {
    response = co_await _client.fetch(r, 1024 * 1024);
  } catch (const ProxyError &e) {
    // Not reached at all: the client may come back, as for the paid routes' check.
    if (e.status() == 502) throw ProxyError::upstreamUnavailable(503, "the account service cannot be reached");
    // Any other ProxyError from the client passes through unchanged.
    throw;
  }
  // The body is parsed before the status check, so an error answer's message can be read from it.
  auto answer = parseBoundedJson(response.body());
  if (response.result_int() != 200) {
    std::string message;
    if (answer.is_object() && answer.contains("error") && answer["error"].is_object())
      message = answer["error"].value("message", "");
    // rfind with position 0 is a prefix test, so "USER_NOT_FOUND : detail" also matches; without a
    // flag the refusal is an error.
    if (userNotFound && message.rfind("USER_NOT_FOUND", 0) == 0) {
      *userNotFound = true;
      co_return nlohmann::json::object();
    }
    // The message holds only the operation and the status code.
    throw ProxyError::upstreamUnavailable(502, std::string("the account service refused ") + operation + " (" +
                                                   std::to_string(response.result_int()) + ")");
  }
  if (answer.is_discarded() || !answer.is_object())
    throw ProxyError::upstreamUnavailable(502, std::string("the account service sent an unreadable answer to ") + operation);
  co_return answer;
}

Task<std::optional<nlohmann::json>> AccountAdmin::lookup(const std::string &uid) {
  bool missing = false;
  auto answer = co_await call("lookup", {{"localId", nlohmann::json::array({uid})}}, &missing);
  auto users = answer.find("users");
  // A missing or non-array "users" list counts as no such user.
  if (missing || users == answer.end() || !users->is_array()) co_return std::nullopt;
  for (const auto &user : *users)
    if (user.is_object() && user.value("localId", "") == uid) co_return user;
  co_return std::nullopt;
}

Task<void> AccountAdmin::setCustomAttributes(const std::string &uid, const std::string &attributes) {
  co_await call("update", {{"localId", uid}, {"customAttributes", attributes}}, nullptr);
}

Task<bool> AccountAdmin::remove(const std::string &uid) {
  bool missing = false;
  co_await call("delete", {{"localId", uid}}, &missing);
  co_return !missing;
}

} // namespace orvel::proxy
