#pragma once
// Reads an HTTP/1.1 answer from the bytes of its connection as they come:
// the status line and fields, then the body by its framing (Content-Length,
// chunked, or up to the close), with interim 1xx answers passed over.
// Body bytes go to the sink as they are decoded, never held here.
#include "platform/http/http_types.h"

#include <QByteArray>

#include <functional>
#include <memory>

namespace orvel {

class HttpResponseParser {
public:
  struct Head {
    int statusCode = 0;
    QByteArray reasonPhrase;
    HttpHeaders headers;
  };
  using HeadSink = std::function<void(Head)>;
  using BodySink = std::function<void(const char *data, qsizetype size)>;

  // bodiless: the answer to a HEAD request, which states a length it never sends.
  HttpResponseParser(bool bodiless, HeadSink onHead, BodySink onBody);
  ~HttpResponseParser();
  HttpResponseParser(const HttpResponseParser &) = delete;
  HttpResponseParser &operator=(const HttpResponseParser &) = delete;

  // Takes the next bytes; false with error() set on a malformed answer.
  bool feed(const QByteArray &bytes);
  // The connection closed: false with error() set when the answer is cut.
  bool finishAtClose();
  bool isDone() const;
  const QString &error() const { return _error; }

private:
  class Machine;
  void _restart();

  bool _bodiless;
  HeadSink _onHead;
  BodySink _onBody;
  std::unique_ptr<Machine> _machine;
  QByteArray _unread; // a head or chunk line not yet whole
  QString _error;
};

} // namespace orvel
