// The e-mail verification code: eight digits derived by HMAC from the user,
// the address and the moment the code was issued, under a server secret.
// Nothing of the code is stored; any instance sharing the secret can check it.
#pragma once

#include <string>
#include <string_view>

namespace orvel::proxy {

class VerificationCode {
public:
  explicit VerificationCode(std::string secret) : _secret(std::move(secret)) {}

  std::string make(std::string_view uid, std::string_view email, long long issuedAt) const;
  // Constant-time comparison with the code for these inputs.
  bool matches(std::string_view given, std::string_view uid, std::string_view email, long long issuedAt) const;

private:
  std::string _secret;
};

} // namespace orvel::proxy
