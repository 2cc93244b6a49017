#pragma once
// Reads an envelope as the ingest does: a header line, then items of a
// header line and a payload of the declared length (or up to a newline).
#include "core/json.h"

#include <QByteArray>

#include <optional>
#include <vector>

namespace orvel::test {

struct EnvelopeItem {
  Json header;
  QByteArray payload;
  Json json() const { return parseJson(std::string_view(payload.constData(), payload.size())).value_or(Json()); }
};

struct Envelope {
  Json header;
  std::vector<EnvelopeItem> items;
};

inline std::optional<Json> jsonLine(const QByteArray &body, qsizetype &pos) {
  qsizetype end = body.indexOf('\n', pos);
  if (end < 0) end = body.size();
  auto value = parseJson(std::string_view(body.constData() + pos, end - pos));
  pos = end + 1;
  return value;
}

inline std::optional<Envelope> readEnvelope(const QByteArray &body) {
  Envelope envelope;
  qsizetype pos = 0;
  auto header = jsonLine(body, pos);
  if (!header || !header->is_object()) return std::nullopt;
  envelope.header = *header;
  while (pos < body.size()) {
    auto itemHeader = jsonLine(body, pos);
    if (!itemHeader || !itemHeader->is_object()) return std::nullopt;
    EnvelopeItem item;
    item.header = *itemHeader;
    if (itemHeader->contains("length")) {
      const qsizetype length = (*itemHeader)["length"].get<qsizetype>();
      if (pos + length > body.size()) return std::nullopt;
      item.payload = body.mid(pos, length);
      pos += length;
      if (pos < body.size() && body[pos] != '\n') return std::nullopt;
      ++pos;
    } else {
      qsizetype end = body.indexOf('\n', pos);
      if (end < 0) end = body.size();
      item.payload = body.mid(pos, end - pos);
      pos = end + 1;
    }
    envelope.items.push_back(item);
  }
  return envelope;
}

} // namespace orvel::test
