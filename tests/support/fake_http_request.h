#pragma once
// A request as FakeHttpServer received it.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrlQuery>

#include <optional>

namespace orvel::test {

struct FakeMultipartPart {
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray name;
  std::optional<QByteArray> fileName;
  QByteArray contentType; // empty when the part has none
  QByteArray data;
};

struct FakeHttpRequest {
  QByteArray method;
  QByteArray target;                            // as on the request line: path and query
  QByteArray path;                              // target before '?', still percent-encoded
  QByteArray query;                             // after '?', without it
  QList<QPair<QByteArray, QByteArray>> headers; // in order, names as sent
  QByteArray body;                              // de-chunked when sent chunked
  bool chunked = false;
  int connection = 0; // 1 for the server's first connection, 2 for the next...

  // The first value of a header; names compare case-insensitively.
  std::optional<QByteArray> header(const QByteArray &name) const;
  QList<QByteArray> headerValues(const QByteArray &name) const;
  QUrlQuery queryItems() const { return QUrlQuery(QString::fromUtf8(query)); }
  // The parts of a multipart body, split at its boundary; empty when the
  // body is not multipart or is malformed.
  QList<FakeMultipartPart> multipartParts() const;
};

} // namespace orvel::test
