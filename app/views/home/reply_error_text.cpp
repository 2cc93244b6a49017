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
    // With its address the output can be fetched again (Retry download),
    // and sending again would pay for a new generation.
    const bool retryable = m.captured(0).contains(QLatin1String("https://"));
    const QString advice =
        retryable ? QStringLiteral("check it and retry the download.") : QStringLiteral("check it and send your message again.");
    const QString sentence =
        m.captured(1) +
        QStringLiteral("The %1 could not be downloaded. Your internet connection is the likely cause: ").arg(what) + advice;
    out.replace(m.capturedStart(), m.capturedLength(), sentence);
    from = m.capturedStart() + sentence.size();
  }
  return out;
}

} // namespace orvel
