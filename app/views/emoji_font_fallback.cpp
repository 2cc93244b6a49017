#include "views/emoji_font_fallback.h"

#include "views/views_log.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QRawFont>

namespace orvel {

namespace {

// Colour emoji fonts, the first installed one wins.
const QStringList kEmojiFamilies = {QStringLiteral("Noto Color Emoji"), QStringLiteral("Apple Color Emoji"),
                                    QStringLiteral("Segoe UI Emoji"),   QStringLiteral("Twemoji"),
                                    QStringLiteral("JoyPixels"),        QStringLiteral("EmojiOne Color")};
// Text fonts to use when the default one draws emoji itself.
const QStringList kTextFamilies = {QStringLiteral("Noto Sans"), QStringLiteral("Cantarell"),       QStringLiteral("Roboto"),
                                   QStringLiteral("Open Sans"), QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                   QStringLiteral("Ubuntu")};
// Emoji that text fonts are known to draw in outline.
const char32_t kProbes[] = {0x1F600, 0x1F60A, 0x1F431, 0x1F426, 0x2764};

bool drawsEmoji(const QString &family) {
  QFont font(family);
  font.setStyleStrategy(QFont::NoFontMerging);
  const QRawFont raw = QRawFont::fromFont(font);
  if (!raw.isValid()) return false;
  for (char32_t probe : kProbes)
    if (raw.supportsCharacter(uint(probe))) return true;
  return false;
}

bool installed(const QString &family) { return QFontDatabase::hasFamily(family); }

} // namespace

std::optional<EmojiFontChoice> chooseEmojiFonts(const QFont &defaultFont) {
  EmojiFontChoice choice;
  for (const QString &family : kEmojiFamilies) {
    if (installed(family)) {
      choice.emojiFamily = family;
      break;
    }
  }
  if (choice.emojiFamily.isEmpty()) return std::nullopt;
  const QString current = QFontInfo(defaultFont).family();
  if (!drawsEmoji(current)) {
    choice.textFamily = current;
    return choice;
  }
  for (const QString &family : kTextFamilies) {
    if (installed(family) && !drawsEmoji(family)) {
      choice.textFamily = family;
      return choice;
    }
  }
  // Every text font draws emoji: keep the default, with the colour font
  // first for the rest.
  choice.textFamily = current;
  return choice;
}

void installEmojiFontFallback() {
  // Fonts need a GUI application (a view model's test runs without one).
  if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) return;
  const std::optional<EmojiFontChoice> choice = chooseEmojiFonts(QGuiApplication::font());
  if (!choice) {
    qCInfo(lcViews) << "no colour emoji font installed; emoji use the text font";
    return;
  }
  QFont font = QGuiApplication::font();
  font.setFamilies({choice->textFamily, choice->emojiFamily});
  QGuiApplication::setFont(font);
  // A view that names the family alone (font.family) still falls back to
  // the colour font first.
  QStringList substitutes = QFont::substitutes(choice->textFamily);
  substitutes.removeAll(choice->emojiFamily);
  substitutes.prepend(choice->emojiFamily);
  QFont::insertSubstitutions(choice->textFamily, substitutes);
}

QString emojiFontFamily() {
  if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) return QString();
  for (const QString &family : QGuiApplication::font().families())
    if (kEmojiFamilies.contains(family)) return family;
  return QString();
}

} // namespace orvel
