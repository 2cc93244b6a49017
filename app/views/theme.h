#pragma once
// The application's colour theme as QML sees it: the singleton "Theme" of the
// module Orvel. The Material style's primary and accent (Blue) are set once,
// in app/qml/qtquickcontrols2.conf (a resource the style reads when it
// loads). Each page (any of them can be a view's root in the tests and
// tools) and each popup base (ThemedDialog, BottomSheet, the drawer), which
// live in the overlay outside the page, bind only Material.theme to darkMode
// (the settings page to its own switch, which turns before the theme catches
// up: it reads its colours with inMode); every control below them inherits
// it.
//
// The engine makes the one instance on first use and owns it (it dies with
// the engine). C++ that drives the theme (the settings, through the
// application state) gets it once from the composition root with
// Theme::of(engine) and holds it in a QPointer.
//
// It also holds the window's one palette, its type scale and its spacing
// units, as semantic roles: each colour for the theme in force (surface,
// onSurface, warning, overlay, focus ring, ...), each size once. QML reads
// them from here instead of spelling colours and sizes out, apart from
// "transparent" (no fill at all, the same in every theme). NoticeBarModel says
// only a notice's kind; the bar picks its colour from here.
#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace orvel {

class Theme : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(bool darkMode READ darkMode WRITE setDarkMode NOTIFY changed)
  // Brand and status colours.
  Q_PROPERTY(QColor primary READ primary CONSTANT)
  Q_PROPERTY(QColor accent READ accent CONSTANT)
  Q_PROPERTY(QColor onPrimary READ onPrimary CONSTANT)
  Q_PROPERTY(QColor error READ error CONSTANT)
  Q_PROPERTY(QColor success READ success CONSTANT)
  Q_PROPERTY(QColor warning READ warning CONSTANT)
  Q_PROPERTY(QColor errorContainer READ errorContainer NOTIFY changed)
  Q_PROPERTY(QColor warningContainer READ warningContainer NOTIFY changed)
  Q_PROPERTY(QColor onWarningContainer READ onWarningContainer NOTIFY changed)
  Q_PROPERTY(QColor infoContainer READ infoContainer NOTIFY changed)
  Q_PROPERTY(QColor onInfoContainer READ onInfoContainer NOTIFY changed)
  // Pages and what sits on them.
  Q_PROPERTY(QColor background READ background NOTIFY changed)
  Q_PROPERTY(QColor surface READ surface NOTIFY changed)
  Q_PROPERTY(QColor onSurface READ onSurface NOTIFY changed)
  Q_PROPERTY(QColor surfaceVariant READ surfaceVariant NOTIFY changed)
  Q_PROPERTY(QColor chip READ chip NOTIFY changed)
  Q_PROPERTY(QColor subtleFill READ subtleFill NOTIFY changed)
  Q_PROPERTY(QColor onBrightFill READ onBrightFill CONSTANT)
  Q_PROPERTY(QColor handle READ handle NOTIFY changed)
  Q_PROPERTY(QColor placeholder READ placeholder NOTIFY changed)
  Q_PROPERTY(QColor shadow READ shadow CONSTANT)
  Q_PROPERTY(QColor dim READ dim CONSTANT)
  Q_PROPERTY(QColor mutedText READ mutedText CONSTANT)
  Q_PROPERTY(QColor focusRing READ focusRing NOTIFY changed)
  // The app bar's shadow, from the bar's edge down.
  Q_PROPERTY(QColor appBarShadow0 READ appBarShadow0 CONSTANT)
  Q_PROPERTY(QColor appBarShadow1 READ appBarShadow1 CONSTANT)
  Q_PROPERTY(QColor appBarShadow2 READ appBarShadow2 CONSTANT)
  Q_PROPERTY(QColor appBarShadow3 READ appBarShadow3 CONSTANT)
  Q_PROPERTY(QColor appBarShadow4 READ appBarShadow4 CONSTANT)
  Q_PROPERTY(QColor appBarShadow5 READ appBarShadow5 CONSTANT)
  // The notice bar.
  Q_PROPERTY(QColor notice READ notice NOTIFY changed)
  Q_PROPERTY(QColor onNotice READ onNotice NOTIFY changed)
  // The transcript.
  Q_PROPERTY(QColor userBubble READ userBubble NOTIFY changed)
  Q_PROPERTY(QColor aiBubble READ aiBubble NOTIFY changed)
  Q_PROPERTY(QColor userBubbleText READ userBubbleText CONSTANT)
  Q_PROPERTY(QColor aiBubbleText READ aiBubbleText NOTIFY changed)
  Q_PROPERTY(QColor codeBackground READ codeBackground NOTIFY changed)
  Q_PROPERTY(QColor selection READ selection CONSTANT)
  Q_PROPERTY(QColor selectionOnUser READ selectionOnUser CONSTANT)
  Q_PROPERTY(QColor onSelection READ onSelection CONSTANT)
  // Pictures and videos, and what is drawn over them.
  Q_PROPERTY(QColor mediaBackground READ mediaBackground CONSTANT)
  Q_PROPERTY(QColor onMedia READ onMedia CONSTANT)
  Q_PROPERTY(QColor onMediaMuted READ onMediaMuted CONSTANT)
  Q_PROPERTY(QColor mediaScrim READ mediaScrim CONSTANT)
  Q_PROPERTY(QColor mediaControlsScrim READ mediaControlsScrim CONSTANT)
  Q_PROPERTY(QColor mediaBadge READ mediaBadge CONSTANT)
  Q_PROPERTY(QColor mediaError READ mediaError CONSTANT)
  Q_PROPERTY(QColor mediaErrorContainer READ mediaErrorContainer CONSTANT)
  Q_PROPERTY(QColor mediaOverlay READ mediaOverlay CONSTANT)

  // The type scale, in pixels.
  Q_PROPERTY(int fontMicro READ fontMicro CONSTANT)
  Q_PROPERTY(int fontCaption READ fontCaption CONSTANT)
  Q_PROPERTY(int fontSmall READ fontSmall CONSTANT)
  Q_PROPERTY(int fontNote READ fontNote CONSTANT)
  Q_PROPERTY(int fontBody READ fontBody CONSTANT)
  Q_PROPERTY(int fontLead READ fontLead CONSTANT)
  Q_PROPERTY(int fontSubtitle READ fontSubtitle CONSTANT)
  Q_PROPERTY(int fontBarTitle READ fontBarTitle CONSTANT)
  Q_PROPERTY(int fontLarge READ fontLarge CONSTANT)
  Q_PROPERTY(int fontTitle READ fontTitle CONSTANT)
  Q_PROPERTY(int fontTitleLarge READ fontTitleLarge CONSTANT)
  Q_PROPERTY(int fontHeadline READ fontHeadline CONSTANT)
  Q_PROPERTY(int fontHeadlineLarge READ fontHeadlineLarge CONSTANT)
  Q_PROPERTY(int fontDisplaySmall READ fontDisplaySmall CONSTANT)
  Q_PROPERTY(int fontDisplay READ fontDisplay CONSTANT)
  Q_PROPERTY(int fontDisplayLarge READ fontDisplayLarge CONSTANT)
  Q_PROPERTY(int fontHero READ fontHero CONSTANT)

  // Spacing units (gaps, margins, paddings) and corner radii, in pixels.
  Q_PROPERTY(int spacingXxs READ spacingXxs CONSTANT)
  Q_PROPERTY(int spacingXs READ spacingXs CONSTANT)
  Q_PROPERTY(int spacingSm READ spacingSm CONSTANT)
  Q_PROPERTY(int spacingMd READ spacingMd CONSTANT)
  Q_PROPERTY(int spacingLg READ spacingLg CONSTANT)
  Q_PROPERTY(int spacingXl READ spacingXl CONSTANT)
  Q_PROPERTY(int spacingXxl READ spacingXxl CONSTANT)
  Q_PROPERTY(int spacingXxxl READ spacingXxxl CONSTANT)
  Q_PROPERTY(int radiusSmall READ radiusSmall CONSTANT)
  Q_PROPERTY(int radiusMedium READ radiusMedium CONSTANT)
  Q_PROPERTY(int radiusLarge READ radiusLarge CONSTANT)
  Q_PROPERTY(int radiusXLarge READ radiusXLarge CONSTANT)
  Q_PROPERTY(int radiusBubble READ radiusBubble CONSTANT)

public:
  explicit Theme(QObject *parent = nullptr);

  // The engine's factory of the singleton.
  static Theme *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);
  // The engine's instance, made on first use; null before the module is
  // registered (registerQmlModule).
  static Theme *of(QQmlEngine &engine);

  bool darkMode() const { return _darkMode; }
  void setDarkMode(bool dark);

  // A colour role as it is in the given mode, for a page that follows its
  // own dark-mode switch before the theme has caught up (settings). An
  // unknown role is an invalid colour, and a warning.
  Q_INVOKABLE QColor inMode(const QString &role, bool dark) const;

  QColor primary() const { return QColor(0x21, 0x96, 0xF3); }
  QColor accent() const { return primary(); }
  // Text and icons on a filled primary, error, success or warning colour.
  QColor onPrimary() const { return Qt::white; }
  QColor error() const { return QColor(0xF4, 0x43, 0x36); }
  QColor success() const { return QColor(0x4C, 0xAF, 0x50); }
  QColor warning() const { return QColor(0xFF, 0x98, 0x00); }
  // Boxes that hold an error or a warning, and a warning's text in them.
  QColor errorContainer() const { return _darkMode ? QColor(0x3A, 0x1D, 0x1D) : QColor(0xFD, 0xEC, 0xEA); }
  QColor warningContainer() const { return _darkMode ? QColor(0x3A, 0x2A, 0x10) : QColor(0xFF, 0xF3, 0xE0); }
  QColor onWarningContainer() const { return _darkMode ? QColor(0xFF, 0xCC, 0x80) : QColor(0xE6, 0x51, 0x00); }
  // A badge that tells what an option can do.
  QColor infoContainer() const { return _darkMode ? QColor(0x1F, 0x4F, 0x8A) : QColor(0xE3, 0xEF, 0xFF); }
  QColor onInfoContainer() const { return _darkMode ? QColor(0xD6, 0xE6, 0xFF) : QColor(0x1F, 0x5F, 0xBF); }

  // Behind a whole page.
  QColor background() const { return _darkMode ? QColor(Qt::black) : QColor(Qt::white); }
  // Bars and lists over the page, and their text.
  QColor surface() const { return _darkMode ? QColor(0x1F, 0x1F, 0x1F) : QColor(Qt::white); }
  QColor onSurface() const { return _darkMode ? QColor(Qt::white) : QColor(Qt::black); }
  // A grouped card set off from the page.
  QColor surfaceVariant() const { return _darkMode ? QColor(0x1C, 0x1C, 0x1E) : QColor(0xF2, 0xF2, 0xF7); }
  // The composer's chips.
  QColor chip() const { return _darkMode ? QColor(0x33, 0x33, 0x33) : QColor(0xE3, 0xF2, 0xFD); }
  // A faint disc or fill over the page.
  QColor subtleFill() const { return _darkMode ? QColor(0xFF, 0xFF, 0xFF, 0x33) : QColor(0, 0, 0, 0x14); }
  // Text on a fill too bright for white text.
  QColor onBrightFill() const { return QColor(0x20, 0x20, 0x20); }
  // A sheet's drag handle.
  QColor handle() const { return _darkMode ? QColor(0xFF, 0xFF, 0xFF, 0x66) : QColor(0, 0, 0, 0x40); }
  // Where a picture or a video will be once it has loaded.
  QColor placeholder() const { return _darkMode ? QColor(0x20, 0x20, 0x20) : QColor(0xE8, 0xE8, 0xE8); }
  // Shadows, drawn at their own opacity.
  QColor shadow() const { return Qt::black; }
  // Behind every modal popup, in both themes (the dark theme's own dim
  // would lighten the page).
  QColor dim() const { return QColor(0, 0, 0, 0x80); }
  QColor mutedText() const { return QColor(0x9E, 0x9E, 0x9E); }
  // The keyboard focus, drawn just outside the control: dark blue on the
  // light pages, light blue on the dark ones (both well above 3:1 against
  // the page, also around the filled blue buttons).
  QColor focusRing() const { return _darkMode ? QColor(0x90, 0xCA, 0xF9) : QColor(0x0D, 0x47, 0xA1); }

  // The app bar's shadow, a fixed ramp (HomeScreen.qml says why): six stops
  // from 0 at the bar's lower edge to 5, where it has faded out. Black in
  // both themes, as every shadow is.
  QColor appBarShadow0() const { return QColor::fromRgbF(0, 0, 0, 0.31f); }
  QColor appBarShadow1() const { return QColor::fromRgbF(0, 0, 0, 0.19f); }
  QColor appBarShadow2() const { return QColor::fromRgbF(0, 0, 0, 0.095f); }
  QColor appBarShadow3() const { return QColor::fromRgbF(0, 0, 0, 0.04f); }
  QColor appBarShadow4() const { return QColor::fromRgbF(0, 0, 0, 0.012f); }
  QColor appBarShadow5() const { return QColor::fromRgbF(0, 0, 0, 0); }

  // A plain notice's bar, dark over either page, and the text on every
  // notice's bar.
  QColor notice() const { return QColor(0x32, 0x32, 0x32); }
  QColor onNotice() const { return Qt::white; }

  // The primary blue at 90% over the page, opaque so the corner pieces match.
  QColor userBubble() const { return _darkMode ? QColor(0x26, 0x29, 0x57) : QColor(0x37, 0xA0, 0xF4); }
  QColor aiBubble() const { return _darkMode ? QColor(0x27, 0x27, 0x27) : QColor(0xEE, 0xEE, 0xEE); }
  QColor userBubbleText() const { return Qt::white; }
  QColor aiBubbleText() const { return _darkMode ? QColor(0xEE, 0xEE, 0xEE) : QColor(0x42, 0x42, 0x42); }
  QColor codeBackground() const { return _darkMode ? QColor(0x1E, 0x1E, 0x1E) : QColor(0xF5, 0xF5, 0xF5); }
  // Selected text in a reply, in one of the user's own messages, and its text.
  QColor selection() const { return QColor(0x64, 0xB5, 0xF6); }
  QColor selectionOnUser() const { return QColor(0x90, 0xCA, 0xF9); }
  QColor onSelection() const { return Qt::black; }

  // Pictures and videos sit on black in both themes; their controls and
  // captions are white over a dark scrim.
  QColor mediaBackground() const { return Qt::black; }
  QColor onMedia() const { return Qt::white; }
  QColor onMediaMuted() const { return QColor(0xFF, 0xFF, 0xFF, 0xB3); }
  QColor mediaScrim() const { return QColor(0, 0, 0, 0x99); }
  // The bottom of the gradient behind a video's controls.
  QColor mediaControlsScrim() const { return QColor(0, 0, 0, 0xB3); }
  // The small badge in a picture's corner.
  QColor mediaBadge() const { return QColor(0, 0, 0, 0x8C); }
  // A video that did not load: its message and the box it sits in, a tint
  // that reads over either page.
  QColor mediaError() const { return QColor(0xE5, 0x39, 0x35); }
  QColor mediaErrorContainer() const { return QColor(0xE6, 0x33, 0x33, 0x1F); }
  // Behind the full-screen viewer.
  QColor mediaOverlay() const { return QColor(0, 0, 0, 0xDE); }

  static constexpr int fontMicro() { return 10; }
  static constexpr int fontCaption() { return 11; }
  static constexpr int fontSmall() { return 12; }
  static constexpr int fontNote() { return 13; }
  static constexpr int fontBody() { return 14; }
  static constexpr int fontLead() { return 15; }
  static constexpr int fontSubtitle() { return 16; }
  static constexpr int fontBarTitle() { return 17; }
  static constexpr int fontLarge() { return 18; }
  static constexpr int fontTitle() { return 20; }
  static constexpr int fontTitleLarge() { return 22; }
  static constexpr int fontHeadline() { return 24; }
  static constexpr int fontHeadlineLarge() { return 28; }
  static constexpr int fontDisplaySmall() { return 32; }
  static constexpr int fontDisplay() { return 36; }
  static constexpr int fontDisplayLarge() { return 40; }
  static constexpr int fontHero() { return 100; }

  static constexpr int spacingXxs() { return 2; }
  static constexpr int spacingXs() { return 4; }
  static constexpr int spacingSm() { return 6; }
  static constexpr int spacingMd() { return 8; }
  static constexpr int spacingLg() { return 12; }
  static constexpr int spacingXl() { return 16; }
  static constexpr int spacingXxl() { return 20; }
  static constexpr int spacingXxxl() { return 32; }
  static constexpr int radiusSmall() { return 4; }
  static constexpr int radiusMedium() { return 8; }
  static constexpr int radiusLarge() { return 12; }
  static constexpr int radiusXLarge() { return 16; }
  static constexpr int radiusBubble() { return 20; }

signals:
  void changed();

private:
  bool _darkMode = false;
};

} // namespace orvel
