// Sends the verification code as a plain-text mail through an SMTP server:
// implicit TLS ("smtps://host[:465]", the certificate verified), or plain
// SMTP to a server on this machine ("smtp://127.0.0.1[:25]"), with AUTH
// PLAIN when a user name is configured.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "code_mailer.h"
#include "net.h"
#include "url.h"

namespace orvel::proxy {

struct SmtpSettings {
  Url server; // scheme "https" for implicit TLS, "http" for plain SMTP
  std::string username;
  std::string password;
  std::string from;

  // "smtps://host[:port]" or "smtp://<loopback>[:port]"; nullopt otherwise.
  static std::optional<Url> parseServer(const std::string &url);
};

class SmtpCodeMailer final : public CodeMailer {
public:
  SmtpCodeMailer(SmtpSettings settings, ssl::context &tls, std::chrono::seconds stepTimeout)
      : _settings(std::move(settings)), _tls(tls), _stepTimeout(stepTimeout) {}

  Task<bool> deliver(std::string email, std::string code) override;

private:
  SmtpSettings _settings;
  ssl::context &_tls;
  std::chrono::seconds _stepTimeout;
};

} // namespace orvel::proxy
