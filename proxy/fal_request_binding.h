// Binds a fal request identifier to the user who submitted it. The client
// gets "<fal id>.<tag>", the tag being an HMAC over the user, the fal
// application and the fal id with a server secret, so any instance that
// shares the secret can tell the owner without shared storage.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvel::proxy {

class FalRequestBinding {
public:
  explicit FalRequestBinding(std::string secret) : _secret(std::move(secret)) {}

  std::string bind(std::string_view uid, std::string_view falApp, std::string_view falRequestId) const;
  // The fal id when `bound` was made by bind() for this user and app.
  std::optional<std::string> open(std::string_view uid, std::string_view falApp, std::string_view bound) const;

private:
  std::string tag(std::string_view uid, std::string_view falApp, std::string_view falRequestId) const;

  std::string _secret;
};

// The application part of a fal model id ("owner/app"), which the queue's
// status and result addresses use.
std::string falApplication(std::string_view model);
// fal request ids are UUID-like; anything else is never put in an address.
bool isSafeFalRequestId(std::string_view id);

} // namespace orvel::proxy
