// A loopback HTTP/1.1 server standing in for a provider, the fal queue or a
// key-set host. Handlers are coroutines that answer in the peer's own wire
// format: whole JSON answers, chunked server-sent events, stalls.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net.h"

namespace orvel::proxy::test {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers; // lower-case names
  std::string body;

  std::string header(const std::string &lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
};

class FakeStream;

class FakeExchange {
public:
  FakeExchange(FakeStream &stream, RecordedRequest request) : _stream(stream), request(std::move(request)) {}

  Task<void> respond(unsigned status, std::string body, std::string contentType = "application/json",
                     std::vector<std::pair<std::string, std::string>> headers = {});
  Task<void> beginStream(unsigned status = 200, std::string contentType = "text/event-stream");
  // False once the proxy has gone away.
  Task<bool> chunk(std::string data);
  Task<void> endStream();
  // Returns when the proxy closes its side of the connection.
  Task<void> waitForPeerClose();

private:
  FakeStream &_stream;

public:
  RecordedRequest request;
};

struct TlsIdentity {
  std::string certificatePem;
  std::string keyPem;
};

class FakeUpstream {
public:
  using Handler = std::function<Task<void>(FakeExchange &)>;

  explicit FakeUpstream(const TlsIdentity *tls = nullptr);
  ~FakeUpstream();

  // The handler for targets beginning with `prefix` (the longest prefix wins).
  void on(const std::string &prefix, Handler handler);
  std::string baseUrl(const std::string &host = "127.0.0.1") const;
  unsigned short port() const { return _port; }

  std::vector<RecordedRequest> requests() const;
  std::size_t count(const std::string &prefix) const;
  int peerCloses() const { return _peerCloses.load(); }
  void notePeerClose() { ++_peerCloses; }
  net::any_io_executor executor() { return _io.get_executor(); }

private:
  Task<void> acceptLoop();
  Task<void> serve(tcp::socket socket);
  Handler find(const std::string &target) const;

  net::io_context _io;
  tcp::acceptor _acceptor;
  std::unique_ptr<ssl::context> _tls;
  unsigned short _port = 0;
  mutable std::mutex _mutex;
  std::map<std::string, Handler> _handlers;
  std::vector<RecordedRequest> _requests;
  std::atomic<int> _peerCloses{0};
  std::thread _thread;
};

} // namespace orvel::proxy::test
