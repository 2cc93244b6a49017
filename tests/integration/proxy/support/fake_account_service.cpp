#include "fake_account_service.h"

namespace orvel::proxy::test {

using nlohmann::json;

FakeAccountService::FakeAccountService(FakeUpstream &upstream) : _upstream(upstream) {
  upstream.on("/sa-token", [](FakeExchange &ex) -> Task<void> {
    co_await ex.respond(200, json{{"access_token", "admin-token"}, {"expires_in", 3599}, {"token_type", "Bearer"}}.dump());
  });
  upstream.on("/idtk/", [this](FakeExchange &ex) -> Task<void> {
    const std::string &target = ex.request.target;
    const std::string operation = target.substr(target.rfind(':') + 1);
    const json asked = json::parse(ex.request.body, nullptr, false);
    if (ex.request.header("authorization") != "Bearer admin-token" || !asked.is_object()) {
      co_await ex.respond(401, R"({"error":{"code":401,"message":"UNAUTHENTICATED"}})");
      co_return;
    }
    if (operation == "lookup") {
      ++_lookups;
      if (_failing > 0) {
        --_failing;
        co_await ex.respond(503, R"({"error":{"code":503,"message":"UNAVAILABLE"}})");
        co_return;
      }
      json users = json::array();
      if (auto found = record(asked["localId"][0].get<std::string>())) users.push_back(*found);
      co_await ex.respond(200, json{{"kind", "identitytoolkit#GetAccountInfoResponse"}, {"users", users}}.dump());
      co_return;
    }
    const std::string uid = asked.value("localId", "");
    bool known;
    {
      std::lock_guard lock(_mutex);
      auto it = _users.find(uid);
      known = it != _users.end();
      if (known && operation == "update") it->second["customAttributes"] = asked.value("customAttributes", "");
      if (known && operation == "delete") _users.erase(it);
    }
    if (!known) co_await ex.respond(400, R"({"error":{"code":400,"message":"USER_NOT_FOUND"}})");
    else co_await ex.respond(200, json{{"localId", uid}}.dump());
  });
}

Env FakeAccountService::env() const {
  const json key = {{"type", "service_account"},
                    {"project_id", kProject},
                    {"private_key_id", _key.kid()},
                    {"private_key", _key.privateKeyPem()},
                    {"client_email", "proxy@orvel-test.iam.gserviceaccount.com"},
                    {"token_uri", _upstream.baseUrl() + "/sa-token"}};
  return {{"SERVICE_ACCOUNT_KEY", key.dump()}, {"IDENTITY_TOOLKIT_BASE_URL", _upstream.baseUrl() + "/idtk"}};
}

void FakeAccountService::addUser(const std::string &uid) {
  std::lock_guard lock(_mutex);
  _users[uid] = {{"localId", uid}, {"createdAt", "1765000000000"}, {"providerUserInfo", json::array()}};
}

std::optional<json> FakeAccountService::record(const std::string &uid) const {
  std::lock_guard lock(_mutex);
  auto it = _users.find(uid);
  if (it == _users.end()) return std::nullopt;
  return it->second;
}

void FakeAccountService::setCustomAttributes(const std::string &uid, const std::string &attributes) {
  std::lock_guard lock(_mutex);
  _users.at(uid)["customAttributes"] = attributes;
}

} // namespace orvel::proxy::test
