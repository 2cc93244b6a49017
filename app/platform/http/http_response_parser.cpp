/*
 * Parses an HTTP/1.1 answer incrementally with Beast's basic_parser. The private Machine subclass
 * takes the parser's callbacks, collects the status and fields into a Head and hands decoded body
 * bytes straight to the owner's sinks. feed() pushes bytes into the machine, keeps an incomplete
 * tail for the next call, and swaps in a fresh machine after each interim 1xx answer.
 * finishAtClose() lets a body framed by the close end at EOF. Once an error is recorded, every
 * later call returns false.
 */
#include "platform/http/http_response_parser.h"

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

namespace orvel {

namespace http = boost::beast::http;
using boost::beast::error_code;
using boost::beast::string_view;

namespace {
// Caps the status line plus fields at 64 KiB; a longer head makes put() fail, and feed() reports
// it as a malformed answer.
constexpr std::uint32_t kHeadLimit = 64 * 1024;
QByteArray bytesOf(string_view s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }
// An interim answer (100 Continue, 103 Early Hints): the real one follows on
// the same connection. 101 switches protocols and ends the HTTP answer.
bool isInterim(int status) { return status >= 100 && status < 200 && status != 101; }
} // namespace

class HttpResponseParser::Machine final : public http::basic_parser<false> {
public:
  explicit Machine(HttpResponseParser &owner) : _owner(owner) {
    header_limit(kHeadLimit);
    body_limit(boost::none);
    // Eager: one put() call goes on into body bytes instead of stopping right after the header.
    eager(true);
  }
  int statusCode() const { return _status; }

private:
  void on_request_impl(http::verb, string_view, string_view, int, error_code &) override {}
  void on_response_impl(int code, string_view reason, int, error_code &) override {
    _status = code;
    _head.statusCode = code;
    _head.reasonPhrase = bytesOf(reason);
  }
  void on_field_impl(http::field, string_view name, string_view value, error_code &) override {
    _head.headers.add(bytesOf(name), bytesOf(value));
  }
  void on_header_impl(error_code &) override {
    // The head sink never sees an interim head; _restart replaces the machine that collected it,
    // and its fields with it.
    if (isInterim(_status)) return;
    _owner._onHead(std::move(_head));
  }
  void on_body_init_impl(const boost::optional<std::uint64_t> &, error_code &) override {}
  std::size_t on_body_impl(string_view body, error_code &) override {
    _owner._onBody(body.data(), static_cast<qsizetype>(body.size()));
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code &) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code &) override {
    _owner._onBody(body.data(), static_cast<qsizetype>(body.size()));
    return body.size();
  }
  void on_finish_impl(error_code &) override {}

  HttpResponseParser &_owner;
  int _status = 0;
  Head _head;
};

HttpResponseParser::HttpResponseParser(bool bodiless, HeadSink onHead, BodySink onBody)
    : _bodiless(bodiless), _onHead(std::move(onHead)), _onBody(std::move(onBody)) {
  _restart();
}

HttpResponseParser::~HttpResponseParser() = default;

void HttpResponseParser::_restart() {
  _machine = std::make_unique<Machine>(*this);
  if (_bodiless) _machine->skip(true);
}

// is_done() alone turns true after a finished 100 Continue; only a finished non-interim answer
// counts.
bool HttpResponseParser::isDone() const { return _machine->is_done() && !isInterim(_machine->statusCode()); }

bool HttpResponseParser::feed(const QByteArray &bytes) {
  if (!_error.isEmpty()) return false;
  // Bytes held back from the last call go first, so "HTTP/1.1 200 O" followed by "K\r\n..." parse
  // as one status line.
  QByteArray input = _unread.isEmpty() ? bytes : _unread + bytes;
  _unread.clear();
  qsizetype offset = 0;
  while (offset < input.size() && !isDone()) {
    error_code ec;
    const std::size_t used =
        _machine->put(boost::asio::buffer(input.constData() + offset, static_cast<std::size_t>(input.size() - offset)), ec);
    offset += static_cast<qsizetype>(used);
    if (ec == http::error::need_more) break;
    if (ec) {
      _error = QStringLiteral("Malformed HTTP answer: ") + QString::fromStdString(ec.message());
      return false;
    }
    // A finished 1xx: the new machine parses the real answer from the next byte of the same input.
    if (_machine->is_done() && !isDone()) _restart(); // past an interim answer
  }
  // What is left after a complete answer belongs to nobody: the
  // connection carries one request.
  if (!isDone() && offset < input.size()) _unread = input.mid(offset);
  return true;
}

bool HttpResponseParser::finishAtClose() {
  if (!_error.isEmpty()) return false;
  if (isDone()) return true;
  error_code ec;
  // Only after the head: put_eof completes a body framed by the close, but sets ec while a
  // Content-Length or chunked body is still short.
  if (_machine->is_header_done()) _machine->put_eof(ec);
  if (ec || !isDone()) {
    _error = _machine->is_header_done() ? QStringLiteral("Connection closed before the full body was received")
                                        : QStringLiteral("Connection closed before the answer arrived");
    return false;
  }
  return true;
}

} // namespace orvel
