/*
 * Opens the consent dialog at most once per model, either at once or after a window's next frame.
 * An answer closes the dialog and starts the configured answer function as a coroutine that
 * nothing awaits. A privacy link that fails to open shows a failure notice.
 */
#include "views/startup/consent_dialog_model.h"

#include "views/startup/first_frame.h"

#include <QPointer>

namespace orvel {

ConsentDialogModel::ConsentDialogModel(QObject *parent) : ConsentDialogModel(Config(), parent) {}

ConsentDialogModel::ConsentDialogModel(Config config, QObject *parent)
    : QObject(parent), _config(std::move(config)), _timers(timersOr(_config.timers)),
      _notices(new NoticeBarModel(_timers, this)) {}

void ConsentDialogModel::ask(bool onboardingComplete, bool consentDialogShown) {
  // Checked again here, so two deferred calls, or a deferred call after a direct one, still open
  // the dialog only once.
  if (_asked || !onboardingComplete || consentDialogShown) return;
  _asked = true;
  _open = true;
  emit changed();
}

void ConsentDialogModel::askAfterNextFrame(QQuickWindow &window, bool onboardingComplete, bool consentDialogShown) {
  // Same checks up front, so nothing is scheduled when the dialog is not due.
  if (_asked || !onboardingComplete || consentDialogShown) return;
  QPointer<ConsentDialogModel> self(this);
  runAfterNextFrame(window, this, _timers, [self, onboardingComplete, consentDialogShown]() {
    if (self) self->ask(onboardingComplete, consentDialogShown);
  });
}

void ConsentDialogModel::_answer(bool consent) {
  // A second answer (both buttons, or a repeated tap) is dropped.
  if (!_open) return;
  _open = false;
  emit changed();
  if (!_config.answer) return;
  // Runs on by itself, even after this model goes: the answer function is
  // kept alive by the task (the consent holds in memory from its first step).
  auto answer = std::make_shared<Answer>(_config.answer);
  // The lambda takes the shared pointer by value, so the coroutine frame holds its own copy of the
  // answer function.
  [](std::shared_ptr<Answer> run, bool value) -> QCoro::Task<void> { co_await (*run)(value); }(answer, consent);
}

void ConsentDialogModel::openPrivacyPolicy() {
  if (!_config.links.open(_config.privacyPolicyUrl))
    _notices->show(QStringLiteral("Could not open link."), NoticeBarModel::Kind::failure);
}

} // namespace orvel
