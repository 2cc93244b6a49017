// What the account functions keep in the user's account record, under one
// key of its custom attributes (a JSON object held as text): the linked
// address; the address a code was last sent to with the time it was issued;
// the failed attempts with the time of the first of them (a new code does
// not clear them); and the times of the recent sends. Other custom
// attributes are kept.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvel::proxy {

struct EmailLinkState {
  std::optional<std::string> linkedEmail;
  long long linkedAt = 0; // seconds since the epoch

  std::optional<std::string> pendingEmail;
  long long issuedAt = 0; // seconds since the epoch
  int failedAttempts = 0;
  long long failuresSince = 0; // seconds since the epoch

  std::vector<long long> sends; // seconds since the epoch

  // From the record's "customAttributes" text (absent or unreadable: empty).
  static EmailLinkState fromAttributes(const std::string &customAttributes);
  // The record's custom attributes with this state in place of the old one.
  std::string mergedInto(const std::string &customAttributes) const;
};

} // namespace orvel::proxy
