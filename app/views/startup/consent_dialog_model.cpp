#include "views/startup/consent_dialog_model.h"

#include "views/startup/first_frame.h"

#include <QPointer>

namespace orvel {

ConsentDialogModel::ConsentDialogModel(QObject *parent) : ConsentDialogModel(Config(), parent) {}

ConsentDialogModel::ConsentDialogModel(Config config, QObject *parent)
    : QObject(parent), _config(std::move(config)), _notices(new NoticeBarModel(Timers::current(), this)) {}

void ConsentDialogModel::ask(bool onboardingComplete, bool consentDialogShown) {
  if (_asked || !onboardingComplete || consentDialogShown) return;
  _asked = true;
  _open = true;
  emit changed();
}

void ConsentDialogModel::askAfterNextFrame(QQuickWindow &window, bool onboardingComplete, bool consentDialogShown) {
  if (_asked || !onboardingComplete || consentDialogShown) return;
  QPointer<ConsentDialogModel> self(this);
  runAfterNextFrame(window, this, [self, onboardingComplete, consentDialogShown]() {
    if (self) self->ask(onboardingComplete, consentDialogShown);
  });
}

void ConsentDialogModel::_answer(bool consent) {
  if (!_open) return;
  _open = false;
  emit changed();
  // Runs on by itself; the consent holds in memory from its first step.
  if (_config.answer) _config.answer(consent);
}

void ConsentDialogModel::openPrivacyPolicy() {
  if (!_config.links.open(_config.privacyPolicyUrl))
    _notices->show(QStringLiteral("Could not open link."), NoticeBarModel::Kind::failure);
}

} // namespace orvel
