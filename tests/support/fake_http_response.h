#pragma once
// A scripted answer of FakeHttpServer: status, headers, and a body written
// step by step (pieces, real pauses of a few milliseconds, stalls that last
// until the test releases them, a close mid-body).
//
//   FakeHttpResponse(200).header("Content-Type", "text/event-stream").chunked()
//       .write("data: {\"a\":").pause(5).write("1}\n\n").stall().write("data: end\n\n");
#include <QByteArray>
#include <QList>
#include <QPair>

#include <optional>

namespace orvel::test {

class FakeHttpResponse {
public:
  // How the end of the body is told: a Content-Length header (the sum of
  // the pieces unless contentLength() says otherwise), chunked transfer
  // encoding (one chunk per piece), or closing the connection.
  enum class Framing { ContentLength, Chunked, CloseDelimited };

  struct Step {
    enum class Kind { Write, Pause, Stall, Disconnect, Reset };
    Kind kind;
    QByteArray data;
    int pauseMs = 0;
  };

  explicit FakeHttpResponse(int status = 200, QByteArray body = {});
  static FakeHttpResponse json(const QByteArray &json, int status = 200);
  static FakeHttpResponse text(const QByteArray &text, int status = 200);
  // 200, "text/event-stream", chunked; add the events with write().
  static FakeHttpResponse eventStream();
  // Reads the request and says nothing until released (or the server stops).
  static FakeHttpResponse silent();
  // Reads the request and closes the connection without an answer.
  static FakeHttpResponse hangUp();

  FakeHttpResponse &status(int code, QByteArray reason = {});
  FakeHttpResponse &header(const QByteArray &name, const QByteArray &value);
  FakeHttpResponse &chunked();
  FakeHttpResponse &closeDelimited();
  // Declares this length whatever is written (to cut a body short).
  FakeHttpResponse &contentLength(qint64 declared);
  // Steps before the head is sent.
  FakeHttpResponse &delayHead(int realMs);
  FakeHttpResponse &stallHead();
  // Steps of the body, in order.
  FakeHttpResponse &write(const QByteArray &piece);
  FakeHttpResponse &writeInPieces(const QByteArray &data, int pieceSize, int pauseMs = 0);
  FakeHttpResponse &pause(int realMs);
  FakeHttpResponse &stall();
  // Closes the connection here, after what was written (a FIN).
  FakeHttpResponse &disconnect();
  // Drops the connection here with a TCP reset.
  FakeHttpResponse &reset();

  int statusCode() const { return _status; }
  Framing framing() const { return _framing; }
  const QList<QPair<QByteArray, QByteArray>> &headers() const { return _headers; }
  const QList<Step> &headSteps() const { return _headSteps; }
  const QList<Step> &bodySteps() const { return _bodySteps; }
  // Everything the Write steps carry.
  QByteArray fullBody() const;
  // The status line and headers, with the framing header added.
  QByteArray headBytes() const;
  // True when the status forbids a body (1xx, 204, 304).
  bool bodyForbidden() const;
  bool closesConnection() const;

private:
  bool _hasHeader(const QByteArray &name) const;

  int _status;
  QByteArray _reason;
  QList<QPair<QByteArray, QByteArray>> _headers;
  Framing _framing = Framing::ContentLength;
  std::optional<qint64> _declaredLength;
  QList<Step> _headSteps;
  QList<Step> _bodySteps;
};

} // namespace orvel::test
