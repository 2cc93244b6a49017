#pragma once
// UTF-8 to QString keeping every character. Qt's fromUtf8 and fromStdString
// drop a byte order mark at the start of the text, which for a message or a
// title is a character the user typed (U+FEFF); these keep it.
//
// QString to UTF-8 with one rule for a lone surrogate (a text cut through an
// emoji): U+FFFD in its place, wherever it stands. Qt's toUtf8 writes "?"
// instead, and its stateful encoder drops one at the end of the text.
#include <QString>
#include <QStringView>

#include <string>
#include <string_view>

namespace orvel {

QString utf8ToQString(std::string_view utf8);
inline QString utf8ToQString(const std::string &utf8) { return utf8ToQString(std::string_view(utf8)); }
inline QString utf8ToQString(const char *data, qsizetype size) {
  return utf8ToQString(std::string_view(data, static_cast<std::size_t>(size)));
}

// Bytes enough for the UTF-8 of any text of units UTF-16 units.
constexpr qsizetype utf8Capacity(qsizetype units) { return units * 3; }
// Writes the UTF-8 of text at dst, which has utf8Capacity(text.size())
// bytes, and answers the end of what it wrote.
char *appendUtf8(char *dst, QStringView text);
QByteArray toUtf8Bytes(QStringView text);
std::string toUtf8String(QStringView text);

} // namespace orvel
