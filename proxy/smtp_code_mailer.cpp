/*
 * Sends a verification code in one SMTP exchange. It opens the stream with TLS or plain, expects
 * the greeting, says EHLO, authenticates with AUTH PLAIN when a user name is set, gives the
 * envelope, sends the message and quits. Each reply must carry the expected code, or the exchange
 * is abandoned. A StallGuard that checks once a second aborts the stream when a step outlasts the
 * step timeout. The awaited read or write then fails, and the result is false.
 */
#include "smtp_code_mailer.h"

#include <ctime>

#include <openssl/evp.h>

#include "stall_guard.h"
#include "upstream_stream.h"

namespace orvel::proxy {

namespace {

std::string base64(const std::string &bytes) {
  // EVP_EncodeBlock writes four characters for each started group of three bytes, plus a NUL. For
  // 5 bytes the buffer is 4*2+1 = 9, n is 8, and the resize drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), reinterpret_cast<const unsigned char *>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string rfc5322Date() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // The time is in UTC, which matches the fixed "+0000" zone in the format.
  gmtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

bool isLoopback(const std::string &host) {
  beast::error_code ec;
  auto address = net::ip::make_address(host, ec);
  // A host name other than "localhost" fails make_address and so counts as not loopback.
  return host == "localhost" || (!ec && address.is_loopback());
}

struct SmtpFailure {};

// One SMTP conversation; every reply is checked against the code expected.
class Conversation {
public:
  Conversation(UpstreamStream &stream, StallGuard &guard, std::chrono::seconds limit)
      : _stream(stream), _guard(guard), _limit(limit) {}

  Task<void> expect(int wanted) {
    // Multi-line replies repeat the code with '-' until the last line.
    for (;;) {
      _guard.begin(_limit);
      // A line is read up to CRLF, with the buffer capped at 64 KiB. Bytes after the CRLF stay in
      // _input for the next line.
      auto [ec, n] = co_await net::async_read_until(_stream, net::dynamic_buffer(_input, 64 * 1024), "\r\n", use_nothrow);
      _guard.end();
      if (ec) throw SmtpFailure{};
      // n counts the CRLF too, so two characters are cut from the line and n are erased from the
      // buffer.
      std::string line = _input.substr(0, n - 2);
      _input.erase(0, n);
      // "250-SIZE" is checked and the loop goes on; "250 OK" or a bare "250" ends the reply. A
      // different code on any line fails the exchange.
      if (line.size() < 3 || line.compare(0, 3, std::to_string(wanted)) != 0) throw SmtpFailure{};
      if (line.size() == 3 || line[3] == ' ') co_return;
    }
  }

  Task<void> send(std::string text) {
    _guard.begin(_limit);
    auto [ec, n] = co_await net::async_write(_stream, net::buffer(text), use_nothrow);
    (void)n;
    _guard.end();
    if (ec) throw SmtpFailure{};
  }

  Task<void> command(std::string line, int wanted) {
    co_await send(line + "\r\n");
    co_await expect(wanted);
  }

private:
  UpstreamStream &_stream;
  StallGuard &_guard;
  std::chrono::seconds _limit;
  std::string _input;
};

} // namespace

std::optional<Url> SmtpSettings::parseServer(const std::string &url) {
  bool tls = url.rfind("smtps://", 0) == 0;
  bool plain = url.rfind("smtp://", 0) == 0;
  if (!tls && !plain) return std::nullopt;
  std::string rest = url.substr(tls ? 8 : 7);
  // One trailing slash is allowed, but any path is refused.
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.find('/') != std::string::npos) return std::nullopt;
  // The stream speaks TLS for "https"; the port defaults are SMTP's.
  if (rest.find(':') == std::string::npos) rest += tls ? ":465" : ":25";
  auto parsed = Url::parse((tls ? "https://" : "http://") + rest);
  // Codes and the password must not cross a network in the clear.
  if (!parsed || (plain && !isLoopback(parsed->host))) return std::nullopt;
  return parsed;
}

Task<bool> SmtpCodeMailer::deliver(std::string email, std::string code) {
  auto executor = co_await net::this_coro::executor;
  UpstreamStream stream(executor);
  // The guard checks once a second. Aborting the stream makes the awaited read or write return an
  // error, which ends up as SmtpFailure.
  StallGuard guard(executor, std::chrono::seconds(1), [&stream] { stream.abort(); });
  bool sent = false;
  try {
    guard.begin(_stepTimeout);
    co_await stream.open(_settings.server, _tls);
    guard.end();
    Conversation smtp(stream, guard, _stepTimeout);
    co_await smtp.expect(220);
    co_await smtp.command("EHLO orvel-proxy", 250);
    if (!_settings.username.empty())
      co_await smtp.command("AUTH PLAIN " + base64(std::string(1, '\0') + _settings.username + '\0' + _settings.password), 235);
    co_await smtp.command("MAIL FROM:<" + _settings.from + ">", 250);
    co_await smtp.command("RCPT TO:<" + email + ">", 250);
    // After 354, the next command is the message itself. Its final "." plus the CRLF that
    // command() appends makes the "\r\n.\r\n" that ends the data.
    co_await smtp.command("DATA", 354);
    // Both addresses passed the address check: no line breaks, no dots at
    // the start of a line.
    co_await smtp.command("From: Orvel AI <" + _settings.from +
                              ">\r\n"
                              "To: <" +
                              email +
                              ">\r\n"
                              "Subject: Your Orvel AI verification code\r\n"
                              "Date: " +
                              rfc5322Date() +
                              "\r\n"
                              "MIME-Version: 1.0\r\n"
                              "Content-Type: text/plain; charset=utf-8\r\n"
                              "\r\n"
                              "Your verification code is " +
                              code +
                              ".\r\n"
                              "It is valid for 15 minutes. If you did not ask for it, ignore this mail.\r\n"
                              ".",
                          250);
    // sent is set as soon as the message is accepted, so a failed QUIT does not change the result.
    sent = true;
    co_await smtp.send("QUIT\r\n");
  } catch (const SmtpFailure &) {
  } catch (const std::exception &) {}
  // The guard's callback refers to the stream, so the checks must end before the stream leaves
  // scope.
  co_await guard.stop();
  stream.abort();
  co_return sent;
}

} // namespace orvel::proxy
