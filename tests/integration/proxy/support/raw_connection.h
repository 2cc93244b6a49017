// A client connection that writes whatever bytes a test gives it, from any
// loopback address, and reads the answer with a time limit: for requests a
// well-behaved client would never send, and for connections that send
// nothing at all.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "proxy_harness.h"

namespace orvel::proxy::test {

class RawConnection {
public:
  // From `source` (any 127.x.y.z names a client of its own) to the proxy
  // at `destination`, which is of the same family.
  explicit RawConnection(unsigned short port, const std::string &source = "127.0.0.1",
                         const std::string &destination = "127.0.0.1");

  bool connected() const { return _connected; }
  // False once the proxy has closed or reset the connection.
  bool send(std::string_view bytes);
  // The next answer; status 0 when the connection ended or `limit` passed
  // first.
  Reply read(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // The next answer read as the answer to HEAD: its head alone, whatever
  // length it declares.
  Reply readHeadAnswer(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Whether the proxy closes the connection (end of stream or reset) within
  // `limit`, discarding anything it sends first.
  bool closedWithin(std::chrono::milliseconds limit);
  // Whether the proxy has read every byte sent so far within `limit`: none
  // waits unacknowledged here nor unread in its socket (as the kernel's
  // table of TCP sockets shows). What a test waits on instead of a pause.
  bool takenInWithin(std::chrono::milliseconds limit = std::chrono::seconds(20));
  void close();

private:
  net::io_context _io;
  tcp::socket _socket;
  beast::flat_buffer _buffer;
  bool _connected = false;
};

// The request as it goes on the wire.
std::string wire(Request request);

} // namespace orvel::proxy::test
