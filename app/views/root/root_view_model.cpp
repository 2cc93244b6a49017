/*
 * Holds the root page name and the window-long models the QML root binds to, and makes the models
 * of pushed pages from factories the shell sets. Each made model is parented here with C++
 * ownership, so QML's garbage collector never deletes it, and it goes when the page hands it to
 * release() or with this object.
 */
#include "views/root/root_view_model.h"

#include "views/attachments/attachment_controller.h"
#include "views/attachments/qml_attachment_dialogs.h"
#include "views/home/home_screen_model.h"
#include "views/picker/model_picker_launcher.h"
#include "views/starting_page_model.h"

#include <QDesktopServices>
#include <QQmlEngine>
#include <QUrl>

namespace orvel {

RootViewModel::RootViewModel(StartingPageModel *starting, ConsentDialogModel *consent, ErrorViewModel *errorView, QObject *parent)
    : QObject(parent), _starting(starting), _consent(consent), _errorView(errorView) {}

void RootViewModel::setPage(const QString &page) {
  // Setting the same page emits nothing, so bindings on page are not re-run.
  if (page == _page) return;
  _page = page;
  emit pageChanged();
}

// All four are replaced together under one signal; a null member clears that property.
void RootViewModel::setHomeModels(HomeModels models) {
  _home = models.home;
  _picker = models.picker;
  _attachments = models.attachments;
  _attachmentDialogs = models.attachmentDialogs;
  emit modelsChanged();
}

QObject *RootViewModel::_adopt(QObject *model) {
  if (!model) return nullptr;
  // Parenting frees a model the page never released together with the root.
  model->setParent(this);
  // QML only borrows it: the page releases it when it goes.
  QQmlEngine::setObjectOwnership(model, QQmlEngine::CppOwnership);
  return model;
}

OnboardingModel *RootViewModel::makeOnboarding() {
  // Without a factory, QML gets null; the cast relies on the factory returning the named type.
  return _factories.onboarding ? static_cast<OnboardingModel *>(_adopt(_factories.onboarding())) : nullptr;
}

HelpScreenModel *RootViewModel::makeHelp() {
  return _factories.help ? static_cast<HelpScreenModel *>(_adopt(_factories.help())) : nullptr;
}

SettingsScreenModel *RootViewModel::makeSettings() {
  return _factories.settings ? static_cast<SettingsScreenModel *>(_adopt(_factories.settings())) : nullptr;
}

void RootViewModel::release(QObject *model) {
  // Only models this object still parents are deleted; deleteLater lets the page's last bindings
  // finish first.
  if (model && model->parent() == this) model->deleteLater();
}

bool RootViewModel::openLink(const QString &address) {
  const QUrl url(address, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return false;
  return QDesktopServices::openUrl(url);
}

} // namespace orvel
