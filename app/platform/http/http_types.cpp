/*
 * Keeps headers as an ordered list with case-insensitive names. set replaces the first match in
 * place and drops later matches, add appends, get returns the first match, and remove drops every
 * match.
 */
#include "platform/http/http_types.h"

namespace orvel {

namespace {
bool sameName(const QByteArray &a, const QByteArray &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }
} // namespace

void HttpHeaders::set(const QByteArray &name, const QByteArray &value) {
  bool replaced = false;
  // i moves on only when nothing was removed, so removeAt never skips the next entry;
  // [("A",1),("b",2),("a",3)] with set("a","x") gives [("a","x"),("b",2)].
  for (qsizetype i = 0; i < _entries.size();) {
    if (!sameName(_entries[i].first, name)) {
      ++i;
    } else if (!replaced) {
      _entries[i] = {name, value};
      replaced = true;
      ++i;
    } else {
      _entries.removeAt(i);
    }
  }
  if (!replaced) _entries.append({name, value});
}

void HttpHeaders::add(const QByteArray &name, const QByteArray &value) { _entries.append({name, value}); }

std::optional<QByteArray> HttpHeaders::get(const QByteArray &name) const {
  for (const auto &[key, value] : _entries) {
    if (sameName(key, name)) return value;
  }
  return std::nullopt;
}

void HttpHeaders::remove(const QByteArray &name) {
  _entries.removeIf([&](const QPair<QByteArray, QByteArray> &entry) { return sameName(entry.first, name); });
}

} // namespace orvel
