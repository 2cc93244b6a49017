/*
 * Builds an answer for FakeHttpServer out of a status, headers and two step lists. Head steps play
 * before the status line goes out; body steps (writes, pauses, stalls, disconnects, resets) play
 * after it. Setters return *this so calls can chain. headBytes writes the status line, the given
 * headers and a framing header unless the caller set one. FakeHttpConnection uses bodyForbidden
 * and closesConnection to decide whether a body is sent and whether the connection stays open.
 */
#include "support/fake_http_response.h"

namespace orvel::test {

namespace {
QByteArray standardReason(int status) {
  switch (status) {
  case 100: return "Continue";
  case 200: return "OK";
  case 201: return "Created";
  case 202: return "Accepted";
  case 204: return "No Content";
  case 206: return "Partial Content";
  case 301: return "Moved Permanently";
  case 302: return "Found";
  case 303: return "See Other";
  case 304: return "Not Modified";
  case 307: return "Temporary Redirect";
  case 308: return "Permanent Redirect";
  case 400: return "Bad Request";
  case 401: return "Unauthorized";
  case 403: return "Forbidden";
  case 404: return "Not Found";
  case 408: return "Request Timeout";
  case 413: return "Payload Too Large";
  case 416: return "Range Not Satisfiable";
  case 429: return "Too Many Requests";
  case 500: return "Internal Server Error";
  case 502: return "Bad Gateway";
  case 503: return "Service Unavailable";
  case 504: return "Gateway Timeout";
  // Codes not in the table get the reason "Status", as in "HTTP/1.1 418 Status".
  default: return "Status";
  }
}
} // namespace

FakeHttpResponse::FakeHttpResponse(int status, QByteArray body) : _status(status) {
  // An empty body adds no write step.
  if (!body.isEmpty()) write(body);
}

FakeHttpResponse FakeHttpResponse::json(const QByteArray &json, int status) {
  FakeHttpResponse response(status, json);
  response.header("Content-Type", "application/json");
  return response;
}

FakeHttpResponse FakeHttpResponse::text(const QByteArray &text, int status) {
  FakeHttpResponse response(status, text);
  response.header("Content-Type", "text/plain; charset=utf-8");
  return response;
}

FakeHttpResponse FakeHttpResponse::eventStream() {
  FakeHttpResponse response(200);
  // Chunked framing sends each write as its own chunk, so the stream needs no length known in
  // advance.
  response.header("Content-Type", "text/event-stream").header("Cache-Control", "no-cache").chunked();
  return response;
}

FakeHttpResponse FakeHttpResponse::silent() {
  FakeHttpResponse response(200);
  // The head stays unsent until the connection is released.
  response.stallHead();
  return response;
}

FakeHttpResponse FakeHttpResponse::hangUp() {
  FakeHttpResponse response(200);
  // Disconnects before the head, so the client sees the connection close with no reply at all.
  response._headSteps.append({Step::Kind::Disconnect, {}, 0});
  return response;
}

FakeHttpResponse &FakeHttpResponse::status(int code, QByteArray reason) {
  _status = code;
  // An empty reason falls back to standardReason when the head is written.
  _reason = std::move(reason);
  return *this;
}

FakeHttpResponse &FakeHttpResponse::header(const QByteArray &name, const QByteArray &value) {
  _headers.append({name, value});
  return *this;
}

FakeHttpResponse &FakeHttpResponse::chunked() {
  _framing = Framing::Chunked;
  return *this;
}

FakeHttpResponse &FakeHttpResponse::closeDelimited() {
  _framing = Framing::CloseDelimited;
  return *this;
}

FakeHttpResponse &FakeHttpResponse::contentLength(qint64 declared) {
  _framing = Framing::ContentLength;
  // The declared number goes into the header as given, whatever the writes add up to.
  _declaredLength = declared;
  return *this;
}

FakeHttpResponse &FakeHttpResponse::delayHead(int realMs) {
  _headSteps.append({Step::Kind::Pause, {}, realMs});
  return *this;
}

FakeHttpResponse &FakeHttpResponse::stallHead() {
  _headSteps.append({Step::Kind::Stall, {}, 0});
  return *this;
}

FakeHttpResponse &FakeHttpResponse::write(const QByteArray &piece) {
  _bodySteps.append({Step::Kind::Write, piece, 0});
  return *this;
}

FakeHttpResponse &FakeHttpResponse::writeInPieces(const QByteArray &data, int pieceSize, int pauseMs) {
  for (qsizetype at = 0; at < data.size(); at += pieceSize) {
    // 10 bytes in pieces of 4 with pauseMs 50 gives write 4, pause, write 4, pause, write 2; there
    // is no pause before the first piece.
    if (at > 0 && pauseMs > 0) pause(pauseMs);
    write(data.mid(at, pieceSize));
  }
  return *this;
}

FakeHttpResponse &FakeHttpResponse::pause(int realMs) {
  _bodySteps.append({Step::Kind::Pause, {}, realMs});
  return *this;
}

FakeHttpResponse &FakeHttpResponse::stall() {
  _bodySteps.append({Step::Kind::Stall, {}, 0});
  return *this;
}

FakeHttpResponse &FakeHttpResponse::disconnect() {
  _bodySteps.append({Step::Kind::Disconnect, {}, 0});
  return *this;
}

FakeHttpResponse &FakeHttpResponse::reset() {
  _bodySteps.append({Step::Kind::Reset, {}, 0});
  return *this;
}

QByteArray FakeHttpResponse::fullBody() const {
  QByteArray body;
  for (const Step &step : _bodySteps) {
    // Only write steps count toward the body; pauses, stalls and the other steps add nothing.
    if (step.kind == Step::Kind::Write) body += step.data;
  }
  return body;
}

bool FakeHttpResponse::_hasHeader(const QByteArray &name) const {
  for (const auto &[key, value] : _headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

// 1xx, 204 and 304 answers carry no body, and headBytes adds no framing header for them.
bool FakeHttpResponse::bodyForbidden() const { return (_status >= 100 && _status < 200) || _status == 204 || _status == 304; }

bool FakeHttpResponse::closesConnection() const {
  // A close-delimited body ends only when the connection closes, so it always closes.
  if (_framing == Framing::CloseDelimited) return true;
  for (const auto &[key, value] : _headers) {
    if (key.compare("Connection", Qt::CaseInsensitive) == 0 && value.trimmed().toLower() == "close") return true;
  }
  return false;
}

QByteArray FakeHttpResponse::headBytes() const {
  QByteArray head =
      "HTTP/1.1 " + QByteArray::number(_status) + ' ' + (_reason.isEmpty() ? standardReason(_status) : _reason) + "\r\n";
  for (const auto &[key, value] : _headers) head += key + ": " + value + "\r\n";
  if (!bodyForbidden()) {
    switch (_framing) {
    case Framing::ContentLength:
      if (!_hasHeader("Content-Length"))
        head += "Content-Length: " + QByteArray::number(_declaredLength.value_or(fullBody().size())) + "\r\n";
      break;
    case Framing::Chunked:
      if (!_hasHeader("Transfer-Encoding")) head += "Transfer-Encoding: chunked\r\n";
      break;
    case Framing::CloseDelimited:
      if (!_hasHeader("Connection")) head += "Connection: close\r\n";
      break;
    }
  }
  // The blank line ends the head.
  return head + "\r\n";
}

} // namespace orvel::test
