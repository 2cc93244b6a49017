#pragma once
// A loopback relay in front of the balancer that passes bytes both ways as
// they come. Armed, it cuts the next connection whose request holds a
// marker as soon as the answer to it starts back: the deployment wrote its
// answer, and the app never reads it, as when a connection breaks on the
// way back.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpServer>

namespace orvel::test {

class AnswerCuttingRelay final : public QObject {
public:
  explicit AnswerCuttingRelay(quint16 targetPort);

  QString baseUrl() const;
  // The next request holding `marker` (e.g. "action=submit") loses its answer.
  void cutNextAnswerTo(QByteArray marker) { _marker = std::move(marker); }
  // Answers cut so far.
  int cuts() const { return _cuts; }

private:
  void _accept();

  QTcpServer _server;
  quint16 _targetPort;
  QByteArray _marker;
  int _cuts = 0;
};

} // namespace orvel::test
