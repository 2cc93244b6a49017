#pragma once
// The crash-report consent question, asked once after the first frame of
// the home screen when onboarding is done and the question was never
// answered. A tap outside does not close it: only an answer does. Either
// answer closes it at once and then stores the consent and the flag that
// the question was answered (what the answer function does). The privacy
// link opens only as an https address; when it cannot be opened the
// notice "Could not open link." shows for 4 seconds.
#include "views/home/notice_bar_model.h"
#include "views/https_link_opener.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

class QQuickWindow;

namespace orvel {

class ConsentDialogModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool open READ isOpen NOTIFY changed)
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString text READ text CONSTANT)
  Q_PROPERTY(QString linkText READ linkText CONSTANT)
  Q_PROPERTY(QString declineText READ declineText CONSTANT)
  Q_PROPERTY(QString allowText READ allowText CONSTANT)
  Q_PROPERTY(orvel::NoticeBarModel *notices READ notices CONSTANT)

public:
  // Stores the answer: the consent, then the flag that it was asked.
  using Answer = std::function<QCoro::Task<void>(bool consent)>;

  struct Config {
    Answer answer;
    QString privacyPolicyUrl;
    HttpsLinkOpener links;
    // What the notices and the wait for the next frame run on (outlives
    // the model); none: the installed timers.
    Timers *timers = nullptr;
  };

  // For QML previews: answers go nowhere and no privacy address is known.
  explicit ConsentDialogModel(QObject *parent = nullptr);
  ConsentDialogModel(Config config, QObject *parent = nullptr);

  bool isOpen() const { return _open; }
  QString title() const { return QStringLiteral("Help Us Improve Orvel"); }
  QString text() const {
    return QStringLiteral("We use Sentry to collect crash reports to fix bugs. No conversation content or API keys "
                          "are ever included.");
  }
  QString linkText() const { return QStringLiteral("Privacy Policy"); }
  QString declineText() const { return QStringLiteral("No Thanks"); }
  QString allowText() const { return QStringLiteral("Allow Crash Reports"); }
  NoticeBarModel *notices() const { return _notices; }

  // Opens the dialog when due (onboarding complete, never answered), at
  // most once in the model's life.
  Q_INVOKABLE void ask(bool onboardingComplete, bool consentDialogShown);
  // ask() once the window has shown the frame that is being prepared.
  void askAfterNextFrame(QQuickWindow &window, bool onboardingComplete, bool consentDialogShown);

  Q_INVOKABLE void allow() { _answer(true); }
  Q_INVOKABLE void decline() { _answer(false); }
  Q_INVOKABLE void openPrivacyPolicy();

signals:
  void changed();

private:
  void _answer(bool consent);

  Config _config;
  Timers &_timers;
  NoticeBarModel *_notices;
  bool _asked = false;
  bool _open = false;
};

} // namespace orvel
