#pragma once
// One accepted connection of FakeHttpServer: reads requests one after the
// other (keep-alive) and plays each answer's script.
#include "support/fake_http_request.h"
#include "support/fake_http_response.h"

#include <QObject>
#include <QTcpSocket>

#include <deque>
#include <optional>

namespace orvel::test {

class FakeHttpServer;

class FakeHttpConnection : public QObject {
  Q_OBJECT
public:
  FakeHttpConnection(QTcpSocket *socket, int number, FakeHttpServer *server);

  bool isStalled() const { return _stalled; }
  bool isOpen() const { return _socket->state() == QAbstractSocket::ConnectedState; }
  // Continues a stalled answer.
  void release();
  // Drops the connection at once.
  void abort();

private:
  struct Action {
    enum class Kind { Send, Pause, Stall, Disconnect, Reset, Finish };
    Kind kind;
    QByteArray data;
    int pauseMs = 0;
  };
  enum class BodyMode { None, Length, Chunked };
  enum class ChunkState { Size, Data, Trailer };

  void _onReadyRead();
  void _parse();
  bool _parseHead();
  bool _parseBody();
  void _answer(const FakeHttpRequest &request);
  void _runScript();

  QTcpSocket *_socket;
  int _number;
  FakeHttpServer *_server;
  QByteArray _in;
  std::optional<FakeHttpRequest> _request;
  BodyMode _bodyMode = BodyMode::None;
  qint64 _remaining = 0;
  ChunkState _chunkState = ChunkState::Size;
  bool _responding = false;
  bool _stalled = false;
  std::deque<Action> _script;
};

} // namespace orvel::test
