#include "email_link_state.h"

namespace orvel::proxy {

namespace {

constexpr const char *kKey = "orvelEmailLink";

nlohmann::json parsedObject(const std::string &text) {
  if (text.empty()) return nlohmann::json::object();
  auto j = nlohmann::json::parse(text, nullptr, false);
  return j.is_object() ? j : nlohmann::json::object();
}

std::optional<std::string> text(const nlohmann::json &j, const char *name) {
  auto it = j.find(name);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

long long number(const nlohmann::json &j, const char *name) {
  auto it = j.find(name);
  return it != j.end() && it->is_number_integer() ? it->get<long long>() : 0;
}

}  // namespace

EmailLinkState EmailLinkState::fromAttributes(const std::string &customAttributes) {
  EmailLinkState s;
  auto all = parsedObject(customAttributes);
  auto it = all.find(kKey);
  if (it == all.end() || !it->is_object()) return s;
  const auto &j = *it;
  s.linkedEmail = text(j, "linked");
  s.linkedAt = number(j, "linkedAt");
  s.pendingEmail = text(j, "pending");
  s.issuedAt = number(j, "issuedAt");
  s.failedAttempts = static_cast<int>(number(j, "failures"));
  return s;
}

std::string EmailLinkState::mergedInto(const std::string &customAttributes) const {
  auto all = parsedObject(customAttributes);
  nlohmann::json j = nlohmann::json::object();
  if (linkedEmail) {
    j["linked"] = *linkedEmail;
    j["linkedAt"] = linkedAt;
  }
  if (pendingEmail) {
    j["pending"] = *pendingEmail;
    j["issuedAt"] = issuedAt;
    j["failures"] = failedAttempts;
  }
  if (j.empty()) all.erase(kKey);
  else all[kKey] = j;
  return all.dump();
}

}  // namespace orvel::proxy
