/*
 * Reads and writes the e-mail link record kept under one key of a user's custom-attributes JSON.
 * fromAttributes reads each field leniently: a field that is missing or of the wrong type is left
 * empty or zero. mergedInto writes back only the fields that are set and leaves every other
 * attribute as it was.
 */
#include "email_link_state.h"

#include "bounded_json.h"

namespace orvel::proxy {

namespace {

constexpr const char *kKey = "orvelEmailLink";

// Empty text, text that is not JSON and JSON that is not an object all count as an empty object. A
// damaged attributes string therefore reads as no record, and mergedInto starts from an empty
// object.
nlohmann::json parsedObject(const std::string &text) {
  if (text.empty()) return nlohmann::json::object();
  auto j = parseBoundedJson(text);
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

} // namespace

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
  // Records written before the first failure's time was kept count from the
  // code's issue.
  s.failuresSince = j.contains("failuresSince") ? number(j, "failuresSince") : s.issuedAt;
  if (auto sends = j.find("sends"); sends != j.end() && sends->is_array())
    for (const auto &t : *sends)
      if (t.is_number_integer()) s.sends.push_back(t.get<long long>());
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
  }
  if (pendingEmail || failedAttempts > 0) j["failures"] = failedAttempts;
  if (failedAttempts > 0) j["failuresSince"] = failuresSince;
  if (!sends.empty()) j["sends"] = sends;
  // When there is nothing to record, the key is removed rather than left as an empty object.
  if (j.empty()) all.erase(kKey);
  else all[kKey] = j;
  return all.dump();
}

} // namespace orvel::proxy
