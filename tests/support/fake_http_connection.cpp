/*
 * Serves one TCP connection of FakeHttpServer. Bytes from the socket collect in _in, and _parse
 * cuts them into requests: a head, then a Content-Length or chunked body. Each request goes to the
 * server's _respond, and the response becomes a queue of actions that _runScript plays in order,
 * going back to the event loop at each pause or stall. While an answer plays, _responding keeps
 * further pipelined requests unparsed until the script reaches Finish. The object deletes itself
 * after a disconnect or abort.
 */
#include "support/fake_http_connection.h"

#include "support/fake_http_server.h"

#include <QTimer>

#include <sys/socket.h>

namespace orvel::test {

FakeHttpConnection::FakeHttpConnection(QTcpSocket *socket, int number, FakeHttpServer *server)
    : QObject(server), _socket(socket), _number(number), _server(server) {
  // The connection owns the socket from here on, so the socket is destroyed with it.
  _socket->setParent(this);
  // Low delay turns off Nagle batching, so small scripted pieces leave as written.
  _socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  connect(_socket, &QTcpSocket::readyRead, this, &FakeHttpConnection::_onReadyRead);
  connect(_socket, &QTcpSocket::disconnected, this, [this]() {
    // The queued script and stall are dropped, so a pause timer that fires later finds nothing to
    // play.
    _script.clear();
    _stalled = false;
    deleteLater();
  });
  // Bytes that came in before the connection was built have already been signalled and are read
  // here.
  if (_socket->bytesAvailable() > 0) _onReadyRead();
}

void FakeHttpConnection::release() {
  // Calling release on a connection that is not stalled does nothing.
  if (!_stalled) return;
  _stalled = false;
  _runScript();
}

void FakeHttpConnection::abort() {
  _script.clear();
  _stalled = false;
  _socket->abort();
  deleteLater();
}

void FakeHttpConnection::_onReadyRead() {
  _in += _socket->readAll();
  _parse();
}

void FakeHttpConnection::_parse() {
  // Loops over every request already buffered, and stops while an answer is still playing.
  while (!_responding) {
    // A head parsed on an earlier call stays in _request while its body is still arriving, so it
    // is not parsed again.
    if (!_request && !_parseHead()) return;
    if (!_parseBody()) return;
    FakeHttpRequest request = std::move(*_request);
    _request.reset();
    _answer(request);
  }
}

bool FakeHttpConnection::_parseHead() {
  // The head ends at the first blank line. Lines are split at '\n' and trimmed, which drops the
  // '\r'.
  const qsizetype end = _in.indexOf("\r\n\r\n");
  if (end < 0) return false;
  const QList<QByteArray> lines = _in.left(end).split('\n');
  _in.remove(0, end + 4);

  FakeHttpRequest request;
  request.connection = _number;
  // "GET /v1/models?limit=5 HTTP/1.1" gives method GET, path /v1/models and query limit=5.
  const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
  request.method = requestLine.value(0);
  request.target = requestLine.value(1);
  const qsizetype question = request.target.indexOf('?');
  request.path = question < 0 ? request.target : request.target.left(question);
  request.query = question < 0 ? QByteArray() : request.target.mid(question + 1);
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    // Lines with no colon, or with a colon first, are skipped.
    if (colon <= 0) continue;
    request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
  }

  _bodyMode = BodyMode::None;
  // A chunked Transfer-Encoding wins over Content-Length; with neither header the request has no
  // body.
  if (const auto encoding = request.header("Transfer-Encoding"); encoding && encoding->toLower().contains("chunked")) {
    _bodyMode = BodyMode::Chunked;
    _chunkState = ChunkState::Size;
    request.chunked = true;
  } else if (const auto length = request.header("Content-Length")) {
    _bodyMode = BodyMode::Length;
    _remaining = length->trimmed().toLongLong();
  }
  _request = std::move(request);
  return true;
}

bool FakeHttpConnection::_parseBody() {
  switch (_bodyMode) {
  case BodyMode::None: return true;
  case BodyMode::Length: {
    // Takes what has arrived so far and returns false until the declared count is in; the next
    // readyRead continues from there.
    const qint64 take = std::min<qint64>(_remaining, _in.size());
    _request->body += _in.left(take);
    _in.remove(0, take);
    _remaining -= take;
    return _remaining == 0;
  }
  case BodyMode::Chunked:
    while (true) {
      if (_chunkState == ChunkState::Data) {
        // A chunk's data and its closing CRLF must both be buffered before any of it is taken.
        if (_in.size() < _remaining + 2) return false;
        _request->body += _in.left(_remaining);
        _in.remove(0, _remaining + 2);
        _chunkState = ChunkState::Size;
        continue;
      }
      const qsizetype lineEnd = _in.indexOf("\r\n");
      if (lineEnd < 0) return false;
      const QByteArray line = _in.left(lineEnd);
      _in.remove(0, lineEnd + 2);
      if (_chunkState == ChunkState::Trailer) {
        if (line.isEmpty()) return true;
        continue;
      }
      // The size line is hex, and anything after ';' is dropped: "1a;x=y" gives 26. Size zero
      // moves on to trailer lines, which end at an empty line.
      _remaining = line.split(';').first().trimmed().toLongLong(nullptr, 16);
      _chunkState = _remaining == 0 ? ChunkState::Trailer : ChunkState::Data;
    }
  }
  return true;
}

void FakeHttpConnection::_answer(const FakeHttpRequest &request) {
  _responding = true;
  const FakeHttpResponse response = _server->_respond(request);
  // HEAD requests and 1xx, 204 and 304 answers get only the head.
  const bool sendsBody = !response.bodyForbidden() && request.method != "HEAD";

  auto addSteps = [this, &response, sendsBody](const QList<FakeHttpResponse::Step> &steps) {
    for (const auto &step : steps) {
      switch (step.kind) {
      case FakeHttpResponse::Step::Kind::Write:
        // Empty writes are dropped. In chunked framing an empty write would become "0\r\n\r\n" and
        // end the body early.
        if (!sendsBody || step.data.isEmpty()) break;
        if (response.framing() == FakeHttpResponse::Framing::Chunked)
          _script.push_back({Action::Kind::Send, QByteArray::number(step.data.size(), 16) + "\r\n" + step.data + "\r\n"});
        else _script.push_back({Action::Kind::Send, step.data});
        break;
      case FakeHttpResponse::Step::Kind::Pause: _script.push_back({Action::Kind::Pause, {}, step.pauseMs}); break;
      case FakeHttpResponse::Step::Kind::Stall: _script.push_back({Action::Kind::Stall, {}}); break;
      case FakeHttpResponse::Step::Kind::Disconnect: _script.push_back({Action::Kind::Disconnect, {}}); break;
      case FakeHttpResponse::Step::Kind::Reset: _script.push_back({Action::Kind::Reset, {}}); break;
      }
    }
  };
  // Head steps such as delays, stalls and hang-ups play before the status line goes out.
  addSteps(response.headSteps());
  _script.push_back({Action::Kind::Send, response.headBytes()});
  addSteps(response.bodySteps());
  if (sendsBody && response.framing() == FakeHttpResponse::Framing::Chunked) _script.push_back({Action::Kind::Send, "0\r\n\r\n"});
  const bool clientCloses = request.header("Connection").value_or(QByteArray()).toLower().contains("close");
  const bool closes = clientCloses || response.closesConnection();
  // Finish keeps the connection open for the next request; a close asked for by either side
  // disconnects instead.
  _script.push_back({closes ? Action::Kind::Disconnect : Action::Kind::Finish, {}});
  _runScript();
}

void FakeHttpConnection::_runScript() {
  while (!_script.empty()) {
    Action action = std::move(_script.front());
    _script.pop_front();
    switch (action.kind) {
    case Action::Kind::Send: _socket->write(action.data); break;
    // After a pause, a timer continues the rest of the script. A stall waits until release is
    // called.
    case Action::Kind::Pause: QTimer::singleShot(action.pauseMs, this, [this]() { _runScript(); }); return;
    case Action::Kind::Stall: _stalled = true; return;
    case Action::Kind::Disconnect:
      _script.clear();
      _socket->disconnectFromHost();
      return;
    case Action::Kind::Reset: {
      _script.clear();
      // Buffered writes are handed to the socket before the linger option and the abort.
      _socket->flush();
      // A zero linger time makes close() send RST instead of FIN.
      const linger noLinger{1, 0};
      ::setsockopt(int(_socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
      abort();
      return;
    }
    case Action::Kind::Finish:
      // Clearing _responding lets _parse take the next request.
      _responding = false;
      // A next request may already wait in the buffer; parse it from the
      // event loop, never from inside the script of the last one.
      QTimer::singleShot(0, this, [this]() { _parse(); });
      return;
    }
  }
}

} // namespace orvel::test
