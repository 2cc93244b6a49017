/*
 * Builds a multipart/form-data body. Each part gets a boundary line, a Content-Disposition with a
 * quoted name and optional filename, an optional Content-Type, and its raw data. A closing
 * boundary ends the body, and the returned content type names that boundary.
 */
#include "platform/http/multipart_encoder.h"

#include <QUuid>

namespace orvel {

namespace {

QByteArray formQuoted(const QByteArray &value) {
  QByteArray escaped = value;
  // Line breaks and double quotes are percent-escaped, so a value cannot end the quoted string or
  // the header line.
  escaped.replace("\r\n", "%0D%0A").replace('\r', "%0D").replace('\n', "%0A").replace('"', "%22");
  return '"' + escaped + '"';
}

QByteArray newBoundary() {
  // Random, so no part's content can contain it by chance.
  return "orvel-" + QUuid::createUuid().toByteArray(QUuid::Id128) + QUuid::createUuid().toByteArray(QUuid::Id128);
}

} // namespace

EncodedMultipart encodeMultipart(const QList<MultipartPart> &parts) {
  const QByteArray boundary = newBoundary();
  QByteArray body;
  for (const MultipartPart &part : parts) {
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=" + formQuoted(part.name);
    if (part.fileName) body += "; filename=" + formQuoted(part.fileName->toUtf8());
    body += "\r\n";
    if (!part.contentType.isEmpty()) body += "Content-Type: " + part.contentType + "\r\n";
    body += "\r\n";
    body += part.data;
    body += "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  return {"multipart/form-data; boundary=" + boundary, std::move(body)};
}

} // namespace orvel
