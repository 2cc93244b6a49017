// A loopback SMTP server that accepts mail as a real one does (greeting,
// EHLO with a multi-line reply, AUTH PLAIN, MAIL, RCPT, DATA, QUIT) and keeps
// what it was sent.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net.h"

namespace orvel::proxy::test {

struct ReceivedMail {
  std::string auth; // the AUTH PLAIN argument, decoded
  std::string from;
  std::vector<std::string> to;
  std::string data; // the message up to the ending dot
};

class FakeSmtpServer {
public:
  FakeSmtpServer();
  ~FakeSmtpServer();

  unsigned short port() const { return _port; }
  std::vector<ReceivedMail> mails() const;
  // Recipients refused with 550 from now on.
  void refuseRecipients() { _refuse = true; }

private:
  void serve(tcp::socket socket);

  net::io_context _io;
  tcp::acceptor _acceptor;
  unsigned short _port = 0;
  std::atomic<bool> _refuse{false};
  std::atomic<bool> _stopping{false};
  mutable std::mutex _mutex;
  std::vector<ReceivedMail> _mails;
  std::thread _thread;
};

} // namespace orvel::proxy::test
