/*
 * Relays loopback TCP connections to a target port, pairing each accepted client socket with a new
 * socket to the target and copying bytes both ways as they arrive. Client bytes sent before the
 * target connects are held in the pair's buffer and written on connect. When a client read
 * contains the armed marker, that pair is doomed: the first bytes back from the target abort both
 * sockets and count a cut instead of being relayed.
 */
#include "answer_cutting_relay.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>

#include <memory>

namespace orvel::test {

AnswerCuttingRelay::AnswerCuttingRelay(quint16 targetPort) : _targetPort(targetPort) {
  connect(&_server, &QTcpServer::newConnection, this, &AnswerCuttingRelay::_accept);
  // Port 0 lets the system pick a free port, which baseUrl reads back.
  _server.listen(QHostAddress::LocalHost, 0);
}

QString AnswerCuttingRelay::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort()); }

void AnswerCuttingRelay::_accept() {
  while (QTcpSocket *accepted = _server.nextPendingConnection()) {
    QPointer<QTcpSocket> client(accepted);
    QPointer<QTcpSocket> target(new QTcpSocket(accepted));
    struct Pair {
      QByteArray early; // what the client sent before the target took the connection
      bool doomed = false;
    };
    auto pair = std::make_shared<Pair>();
    connect(accepted, &QTcpSocket::readyRead, this, [this, client, target, pair] {
      if (!client || !target) return;
      const QByteArray bytes = client->readAll();
      if (!_marker.isEmpty() && bytes.contains(_marker)) {
        // Clearing disarms the relay, so each arming cuts only one connection.
        _marker.clear();
        pair->doomed = true;
      }
      if (target->state() == QAbstractSocket::ConnectedState) target->write(bytes);
      else pair->early += bytes;
    });
    connect(target, &QTcpSocket::connected, this, [target, pair] {
      if (target) target->write(std::exchange(pair->early, {}));
    });
    connect(target, &QTcpSocket::readyRead, this, [this, client, target, pair] {
      if (!client || !target) return;
      if (pair->doomed) {
        ++_cuts;
        target->abort();
        client->abort();
        client->deleteLater();
        return;
      }
      client->write(target->readAll());
    });
    connect(target, &QTcpSocket::disconnected, this, [client] {
      if (client) client->disconnectFromHost();
    });
    connect(accepted, &QTcpSocket::disconnected, this, [client, target] {
      if (target) target->disconnectFromHost();
      if (client) client->deleteLater();
    });
    target->connectToHost(QHostAddress::LocalHost, _targetPort);
  }
}

} // namespace orvel::test
