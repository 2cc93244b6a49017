#pragma once
// The first-run screen: three introduction pages, then the crash-report
// consent step. Answering records the consent, marks onboarding complete
// and asks once for the home screen in place of this one (completed()).
// A failed write never keeps the user here.
#include "views/home/notice_bar_model.h"
#include "views/https_link_opener.h"
#include "views/onboarding/onboarding_store.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace orvel {

class OnboardingModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made over the store")
  Q_PROPERTY(QVariantList pages READ pages CONSTANT)
  Q_PROPERTY(int pageCount READ pageCount CONSTANT)
  Q_PROPERTY(int currentPage READ currentPage WRITE setCurrentPage NOTIFY changed)
  Q_PROPERTY(QString buttonText READ buttonText NOTIFY changed)
  Q_PROPERTY(bool showConsent READ showConsent NOTIFY changed)
  Q_PROPERTY(bool answering READ answering NOTIFY changed)
  Q_PROPERTY(orvel::NoticeBarModel *notices READ notices CONSTANT)

public:
  // The timers must outlive the model.
  OnboardingModel(std::shared_ptr<OnboardingStore> store, QString privacyPolicyUrl, HttpsLinkOpener::UrlOpener opener,
                  Timers &timers, QObject *parent = nullptr);

  QVariantList pages() const;
  int pageCount() const;
  int currentPage() const { return _currentPage; }
  // The carousel was swiped to a page.
  void setCurrentPage(int page);
  QString buttonText() const;
  bool showConsent() const { return _showConsent; }
  bool answering() const { return _answering; }
  NoticeBarModel *notices() { return &_notices; }

  // "Next" / "Get Started".
  Q_INVOKABLE void next();
  Q_INVOKABLE void allowCrashReports() { _answer(true); }
  Q_INVOKABLE void declineCrashReports() { _answer(false); }
  Q_INVOKABLE void openPrivacyPolicy();

signals:
  void changed();
  // Onboarding is over: replace this page with the home screen, so going
  // back does not return here. Emitted once.
  void completed();

private:
  void _answer(bool consent);
  QCoro::Task<void> _handleConsent(bool consent);
  QCoro::Task<void> _completeOnboarding();

  std::shared_ptr<OnboardingStore> _store;
  QString _privacyPolicyUrl;
  HttpsLinkOpener _links;
  NoticeBarModel _notices;
  int _currentPage = 0;
  bool _showConsent = false;
  bool _answering = false;
  bool _completing = false;
};

} // namespace orvel
