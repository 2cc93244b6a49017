#pragma once
// UTF-8 to QString keeping every character. Qt's fromUtf8 and fromStdString
// drop a byte order mark at the start of the text, which for a message or a
// title is a character the user typed (U+FEFF); these keep it.
#include <QString>

#include <string>
#include <string_view>

namespace orvel {

QString utf8ToQString(std::string_view utf8);
inline QString utf8ToQString(const std::string &utf8) { return utf8ToQString(std::string_view(utf8)); }
inline QString utf8ToQString(const char *data, qsizetype size) {
  return utf8ToQString(std::string_view(data, static_cast<std::size_t>(size)));
}

} // namespace orvel
