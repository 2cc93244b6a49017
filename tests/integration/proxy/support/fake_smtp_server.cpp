#include "fake_smtp_server.h"

#include <openssl/evp.h>

namespace orvel::proxy::test {

namespace {
std::string decodeBase64(const std::string &text) {
  std::string out(text.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()), reinterpret_cast<const unsigned char *>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return {};
  // The block decoder counts padding as zero bytes.
  std::size_t padding = 0;
  for (auto it = text.rbegin(); it != text.rend() && *it == '=' && padding < 2; ++it) ++padding;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

bool startsWith(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }
} // namespace

FakeSmtpServer::FakeSmtpServer() : _acceptor(_io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {
  _port = _acceptor.local_endpoint().port();
  _thread = std::thread([this] {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket(_io);
      _acceptor.accept(socket, ec);
      if (ec || _stopping) return;
      serve(std::move(socket));
    }
  });
}

FakeSmtpServer::~FakeSmtpServer() {
  _stopping = true;
  // Wake the blocking accept with a connection of our own.
  beast::error_code ec;
  tcp::socket poke(_io);
  poke.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), _port), ec);
  _thread.join();
}

std::vector<ReceivedMail> FakeSmtpServer::mails() const {
  std::lock_guard lock(_mutex);
  return _mails;
}

void FakeSmtpServer::serve(tcp::socket socket) {
  beast::error_code ec;
  std::string input;
  auto reply = [&](const std::string &text) { net::write(socket, net::buffer(text + "\r\n"), ec); };
  auto line = [&]() -> std::optional<std::string> {
    std::size_t n = net::read_until(socket, net::dynamic_buffer(input), "\r\n", ec);
    if (ec) return std::nullopt;
    std::string l = input.substr(0, n - 2);
    input.erase(0, n);
    return l;
  };
  ReceivedMail mail;
  reply("220 fake.smtp ESMTP ready");
  while (auto l = line()) {
    if (startsWith(*l, "EHLO")) {
      reply("250-fake.smtp greets you");
      reply("250-AUTH PLAIN LOGIN");
      reply("250 8BITMIME");
    } else if (startsWith(*l, "AUTH PLAIN ")) {
      mail.auth = decodeBase64(l->substr(11));
      reply("235 2.7.0 Authentication successful");
    } else if (startsWith(*l, "MAIL FROM:")) {
      mail.from = l->substr(10);
      reply("250 OK");
    } else if (startsWith(*l, "RCPT TO:")) {
      if (_refuse) {
        reply("550 5.1.1 No such user");
      } else {
        mail.to.push_back(l->substr(8));
        reply("250 OK");
      }
    } else if (*l == "DATA") {
      reply("354 End data with <CR><LF>.<CR><LF>");
      while (auto d = line()) {
        if (*d == ".") break;
        mail.data += *d + "\n";
      }
      {
        std::lock_guard lock(_mutex);
        _mails.push_back(mail);
      }
      reply("250 OK queued");
    } else if (*l == "QUIT") {
      reply("221 Bye");
      return;
    } else {
      reply("500 unknown command");
    }
  }
}

} // namespace orvel::proxy::test
