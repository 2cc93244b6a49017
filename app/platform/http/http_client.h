#pragma once
// Our HTTP client over QNetworkAccessManager.
//
// Every request of a client shares its connection pool; close() aborts every
// request in flight and makes later requests fail. The connection limit
// bounds the time until the connection is up and the request on its way
// (not the server's time to answer: generation endpoints take minutes, and
// callers bound that wait themselves); the idle limit bounds the silence
// after the head and between two pieces of a body. Both run on the
// installed Timers and abort through a queued call (never QNetworkReply's
// own transfer time-out); zero disables one.
// Every request takes the CancelToken of the operation that wants it: its
// cancel fails the request with "Request cancelled" and aborts it on the
// wire at once in every phase (waiting in Qt's per-host queue, connecting,
// waiting for the head, reading the body). A request whose method is not
// idempotent (POST, PATCH, ...) goes out at most once: when the connection
// closes before the answer it fails rather than being sent again.
// Redirects are not followed automatically: a 3xx answer is returned as it is.
// Failures name the URL without user info, query or fragment, and never a
// request header or body.
#include "core/cancel_token.h"
#include "core/errors.h"
#include "platform/http/http_types.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>

namespace orvel {

class Timers;

// A transport failure: refused, reset, closed mid-body, TLS, time-outs, or a
// request on a closed client. Its text form is "ClientException: <what>".
class HttpClientException : public AppException {
public:
  using AppException::AppException;
  QString typeName() const override { return QStringLiteral("ClientException"); }
};

class HttpClient : public std::enable_shared_from_this<HttpClient> {
public:
  struct Options {
    std::chrono::milliseconds connectTimeout{30'000};
    std::chrono::milliseconds idleTimeout{60'000};
    // Bytes an answer may hold unread (0: no bound). Large streamed bodies
    // set it so that a reader that falls behind holds the sender back
    // instead of filling memory. A streamed GET or HEAD with a bound runs
    // on a connection and thread of its own, which hands the body over in
    // pieces of up to a mebibyte (or the bound, if smaller) and stops
    // reading while this much waits. Other requests go through Qt, where
    // the bound takes hold the first time more than this waits unread
    // (Qt's bound reads the socket in step with us, at half the rate).
    qint64 readBufferSize = 0;
    // What the connect and idle limits run on (outlives the client); none:
    // the installed timers.
    Timers *timers = nullptr;
  };

  static std::shared_ptr<HttpClient> create(Options options);
  static std::shared_ptr<HttpClient> create() { return create(Options{}); }
  virtual ~HttpClient() = default;

  // The whole answer (any status). Fails with HttpClientException only.
  virtual QCoro::Task<HttpResponse> send(HttpRequest request, CancelToken cancel) = 0;
  // The head once it arrives, then the body as a stream of byte pieces.
  // Cancelling the body's subscription or the token aborts the request.
  virtual QCoro::Task<StreamedHttpResponse> sendStreamed(HttpRequest request, CancelToken cancel) = 0;
  // A multipart/form-data POST; the boundary header is added by the client.
  virtual QCoro::Task<HttpResponse> sendMultipart(QUrl url, HttpHeaders headers, QList<MultipartPart> parts,
                                                  CancelToken cancel) = 0;

  virtual void close() = 0;
  virtual bool isClosed() const = 0;
  virtual const Options &options() const = 0;
};

} // namespace orvel
