/*
 * Prepares text for a Desktop Entry file. desktopStringValue escapes backslashes, line breaks and
 * tabs. desktopExecArgument first quotes an Exec argument when needed, then doubles each "%", and
 * finally applies that same string escaping over the result.
 */
#include "desktop_entry_text.h"

namespace orvel {

namespace {

bool needsQuoting(const QString &argument) {
  static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  // An empty argument is quoted, so it is written as "" and still counts as an argument.
  if (argument.isEmpty()) return true;
  for (const QChar c : argument) {
    if (reserved.contains(c) || c == QLatin1Char('\r')) return true;
  }
  return false;
}

} // namespace

QString desktopStringValue(const QString &value) {
  QString out;
  out.reserve(value.size());
  for (const QChar c : value) {
    switch (c.unicode()) {
    case '\\': out += QLatin1String("\\\\"); break;
    case '\n': out += QLatin1String("\\n"); break;
    case '\r': out += QLatin1String("\\r"); break;
    case '\t': out += QLatin1String("\\t"); break;
    default: out += c;
    }
  }
  return out;
}

QString desktopExecArgument(const QString &argument) {
  QString quoted;
  if (needsQuoting(argument)) {
    quoted += QLatin1Char('"');
    for (const QChar c : argument) {
      if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
        quoted += QLatin1Char('\\');
      quoted += c;
    }
    quoted += QLatin1Char('"');
  } else {
    quoted = argument;
  }
  // Worked example: the argument a\b needs quoting. Quoting gives "a\\b", and the string escaping
  // then doubles each backslash, giving "a\\\\b".
  quoted.replace(QLatin1Char('%'), QLatin1String("%%"));
  // The string escapes are undone before the quoting, so they go on last.
  return desktopStringValue(quoted);
}

} // namespace orvel
