#include "views/sign_font.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QRawFont>

namespace orvel {

namespace {

// Tried first: fonts made for symbols, or with many of them.
const QStringList kSignFamilies = {
    QStringLiteral("DejaVu Sans"),       QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Noto Sans Symbols2"),
    QStringLiteral("Noto Sans Symbols"), QStringLiteral("Symbola"),          QStringLiteral("FreeSerif"),
    QStringLiteral("Segoe UI Symbol"),   QStringLiteral("Apple Symbols")};

bool colourFont(const QString &family) {
  return family.contains(QLatin1String("Emoji"), Qt::CaseInsensitive) ||
         family.contains(QLatin1String("Twemoji"), Qt::CaseInsensitive);
}

bool hasEvery(const QString &family, QStringView signs) {
  QFont font(family);
  font.setStyleStrategy(QFont::NoFontMerging);
  const QRawFont raw = QRawFont::fromFont(font);
  // A substitute answers for a family that is not installed under that name.
  if (!raw.isValid() || raw.familyName().compare(family, Qt::CaseInsensitive) != 0) return false;
  for (const char32_t c : QStringView(signs).toUcs4())
    if (!QChar::isSpace(c) && !raw.supportsCharacter(uint(c))) return false;
  return true;
}

} // namespace

QString chooseSignFamily(QStringView signs) {
  // Fonts need a GUI application (a view model's test runs without one).
  if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) return QString();
  QStringList candidates = kSignFamilies;
  for (const QString &family : QFontDatabase::families())
    if (!candidates.contains(family)) candidates.append(family);
  for (const QString &family : std::as_const(candidates))
    if (!colourFont(family) && QFontDatabase::hasFamily(family) && hasEvery(family, signs)) return family;
  return QString();
}

} // namespace orvel
