/*
 * Reading helpers for a received request: header lookup by case-insensitive name, and a split of a
 * multipart body into parts, each with its own headers, name, file name, content type and data.
 */
#include "support/fake_http_request.h"

namespace orvel::test {

namespace {

bool sameName(const QByteArray &a, const QByteArray &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// The value of parameter `name` in a header like `form-data; name="x"`.
std::optional<QByteArray> headerParameter(const QByteArray &value, const QByteArray &name) {
  for (const QByteArray &part : value.split(';')) {
    const qsizetype eq = part.indexOf('=');
    // The whole parameter name must match, so looking up "name" never picks up "filename".
    if (eq < 0 || !sameName(part.left(eq).trimmed(), name)) continue;
    QByteArray v = part.mid(eq + 1).trimmed();
    // For 'form-data; name="file"' with name "name", this gives file. Quotes are stripped only
    // when the value both starts and ends with one.
    if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"')) v = v.mid(1, v.size() - 2);
    return v;
  }
  return std::nullopt;
}

} // namespace

std::optional<QByteArray> FakeHttpRequest::header(const QByteArray &name) const {
  for (const auto &[key, value] : headers) {
    if (sameName(key, name)) return value;
  }
  return std::nullopt;
}

QList<QByteArray> FakeHttpRequest::headerValues(const QByteArray &name) const {
  QList<QByteArray> values;
  for (const auto &[key, value] : headers) {
    if (sameName(key, name)) values.append(value);
  }
  return values;
}

QList<FakeMultipartPart> FakeHttpRequest::multipartParts() const {
  const auto contentType = header("Content-Type");
  // Any content type other than multipart/ gives no parts.
  if (!contentType || !contentType->trimmed().toLower().startsWith("multipart/")) return {};
  const auto boundary = headerParameter(*contentType, "boundary");
  if (!boundary || boundary->isEmpty()) return {};
  const QByteArray delimiter = "--" + *boundary;

  QList<FakeMultipartPart> parts;
  // Text before the first delimiter is skipped.
  qsizetype pos = body.indexOf(delimiter);
  if (pos < 0) return {};
  while (true) {
    pos += delimiter.size();
    if (body.mid(pos, 2) == "--") return parts; // closing delimiter
    // After a delimiter, "--" ends the body. Anything but CRLF makes the whole result empty, even
    // when earlier parts were already read.
    if (body.mid(pos, 2) != "\r\n") return {};
    pos += 2;
    const qsizetype headEnd = body.indexOf("\r\n\r\n", pos);
    if (headEnd < 0) return {};
    // A part's data ends at the CRLF before the next delimiter, and that CRLF is not part of the
    // data.
    const qsizetype next = body.indexOf("\r\n" + delimiter, headEnd + 4);
    if (next < 0) return {};
    FakeMultipartPart part;
    for (const QByteArray &line : body.mid(pos, headEnd - pos).split('\n')) {
      const QByteArray trimmed = line.trimmed();
      const qsizetype colon = trimmed.indexOf(':');
      if (colon <= 0) continue;
      part.headers.append({trimmed.left(colon).trimmed(), trimmed.mid(colon + 1).trimmed()});
    }
    for (const auto &[key, value] : part.headers) {
      if (sameName(key, "Content-Disposition")) {
        part.name = headerParameter(value, "name").value_or(QByteArray());
        part.fileName = headerParameter(value, "filename");
      } else if (sameName(key, "Content-Type")) {
        part.contentType = value;
      }
    }
    part.data = body.mid(headEnd + 4, next - headEnd - 4);
    parts.append(part);
    // pos moves to the next delimiter, past its leading CRLF, so the loop's first step skips the
    // delimiter.
    pos = next + 2;
  }
}

} // namespace orvel::test
