#include "views/home/reply_error_text.h"

#include <QRegularExpression>

namespace orvel {

QString withReadableErrors(const QString &text) {
  if (!text.contains(QLatin1String("Error: "))) return text;
  // A download that could not reach its host, or failed on the way.
  static const QRegularExpression download(QStringLiteral("(^|\\n)Error: (?:Exception: )?(Video|Image) download failed:[^\\n]*"),
                                           QRegularExpression::CaseInsensitiveOption);
  QString out = text;
  QRegularExpressionMatch m;
  int from = 0;
  while ((m = download.match(out, from)).hasMatch()) {
    const QString what = m.captured(2).toLower();
    const QString sentence = m.captured(1) + QStringLiteral("The %1 could not be downloaded. Your internet connection is the "
                                                            "likely cause: check it and send your message again.")
                                                 .arg(what);
    out.replace(m.capturedStart(), m.capturedLength(), sentence);
    from = m.capturedStart() + sentence.size();
  }
  return out;
}

} // namespace orvel
