#include "request_head_reader.h"

#include <algorithm>
#include <string_view>

namespace orvel::proxy {

namespace {

std::string_view text(const beast::flat_buffer &buffer) {
  auto data = buffer.data();
  return {static_cast<const char *>(data.data()), data.size()};
}

// The target's length so far: from after the method's space to the next
// space or line end, or to the end of what has come.
std::size_t targetLength(std::string_view head) {
  const auto lineEnd = std::min(head.find('\r'), head.find('\n'));
  const auto line = head.substr(0, lineEnd);
  const auto start = line.find(' ');
  if (start == std::string_view::npos) return 0;
  const auto end = line.find(' ', start + 1);
  return (end == std::string_view::npos ? line.size() : end) - start - 1;
}

// A line of the head that starts with a space or tab continues (or, right
// after the request line, hides) the line before it.
bool folded(std::string_view head) {
  for (auto at = head.find("\r\n"); at != std::string_view::npos; at = head.find("\r\n", at + 2)) {
    if (at + 2 < head.size() && (head[at + 2] == ' ' || head[at + 2] == '\t')) return true;
  }
  return false;
}

// Whether the request line ends in a well-formed "HTTP/x.y".
bool namesAVersion(std::string_view head) {
  const auto line = head.substr(0, head.find("\r\n"));
  if (line.size() < 9) return false;
  const auto v = line.substr(line.size() - 9);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return v.substr(0, 6) == " HTTP/" && digit(v[6]) && v[7] == '.' && digit(v[8]);
}

} // namespace

Task<HeadRead> readRequestHead(beast::tcp_stream &stream, beast::flat_buffer &buffer, ClientParser &parser, std::size_t headLimit,
                               std::size_t targetLimit) {
  std::size_t skipped = 0;
  std::size_t searched = 0; // bytes already looked through for the head's end
  bool lineSeen = false;
  for (;;) {
    // Empty lines before the request line, as an older client may send
    // after a body; they count against the head's limit.
    for (auto in = text(buffer); in.size() >= 2 && in[0] == '\r' && in[1] == '\n'; in = text(buffer)) {
      buffer.consume(2);
      skipped += 2;
      searched = 0;
    }
    const auto in = text(buffer);
    const auto end = in.find("\r\n\r\n", searched > 3 ? searched - 3 : 0);
    searched = in.size();
    const auto head = in.substr(0, end == std::string_view::npos ? in.size() : end + 4);
    if (!lineSeen) {
      if (targetLength(head) > targetLimit) co_return HeadRead::TargetTooLong;
      lineSeen = head.find('\n') != std::string_view::npos;
    }
    if (end != std::string_view::npos) {
      if (head.size() + skipped > headLimit) co_return HeadRead::TooLarge;
      if (folded(head)) co_return HeadRead::Folded;
      beast::error_code ec;
      buffer.consume(parser.put(net::buffer(head.data(), head.size()), ec));
      if (ec == http::error::header_limit) co_return HeadRead::TooLarge;
      if (ec == http::error::bad_version && namesAVersion(head)) co_return HeadRead::OtherVersion;
      if (ec || !parser.is_header_done()) co_return HeadRead::Malformed;
      co_return HeadRead::Complete;
    }
    if (in.size() + skipped >= headLimit) co_return HeadRead::TooLarge;
    const std::size_t room = std::min<std::size_t>(4096, buffer.max_size() - buffer.size());
    if (room == 0) co_return HeadRead::TooLarge;
    auto [ec, n] = co_await stream.async_read_some(buffer.prepare(room), use_nothrow);
    buffer.commit(n);
    if (ec) co_return HeadRead::ClientGone;
  }
}

} // namespace orvel::proxy
