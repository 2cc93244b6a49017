#pragma once
// Requests and answers of our HTTP client.
#include "core/stream.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <optional>

namespace orvel {

// Headers in the order they are sent; names compare case-insensitively.
class HttpHeaders {
public:
  HttpHeaders() = default;
  HttpHeaders(std::initializer_list<QPair<QByteArray, QByteArray>> entries) : _entries(entries) {}

  void set(const QByteArray &name, const QByteArray &value); // replaces, keeps position
  void add(const QByteArray &name, const QByteArray &value);
  std::optional<QByteArray> get(const QByteArray &name) const;
  bool contains(const QByteArray &name) const { return get(name).has_value(); }
  void remove(const QByteArray &name);
  const QList<QPair<QByteArray, QByteArray>> &entries() const { return _entries; }
  qsizetype size() const { return _entries.size(); }

private:
  QList<QPair<QByteArray, QByteArray>> _entries;
};

struct HttpRequest {
  QByteArray method = "GET";
  QUrl url;
  HttpHeaders headers;
  QByteArray body;
};

struct HttpResponse {
  int statusCode = 0;
  QByteArray reasonPhrase;
  HttpHeaders headers;
  QByteArray body;
  QString bodyText() const { return QString::fromUtf8(body); }
};

// The head of an answer whose body arrives piece by piece. Cancelling the
// body's subscription aborts the request.
struct StreamedHttpResponse {
  int statusCode = 0;
  QByteArray reasonPhrase;
  HttpHeaders headers;
  Stream<QByteArray> body;
};

struct MultipartPart {
  QByteArray name;                 // form field name
  QByteArray data;                 // field value or file content
  std::optional<QString> fileName; // set for a file part
  QByteArray contentType;          // empty for a plain field
};

} // namespace orvel
