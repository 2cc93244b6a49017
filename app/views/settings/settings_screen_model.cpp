/*
 * Backs the settings page: keeps a copy of the user settings, puts each change over it at once and
 * hands only the changed fields to the SettingsSource without waiting, and follows the source's
 * own changes. Launch at login and crash-report consent go through their own asynchronous calls.
 * Each coroutine holds a QPointer to the model and a shared_ptr copy of its dependency, so a page
 * closed mid-call is not touched afterwards. Every state change is announced through the one
 * changed signal.
 */
#include "views/settings/settings_screen_model.h"

#include "core/errors.h"
#include "core/timers.h"
#include "views/views_log.h"

#include <QPointer>

#include <cmath>

namespace orvel {

namespace {
// The export's time stamp comes from the screen's timers.
AccountActionsModel::Dependencies onTimers(AccountActionsModel::Dependencies deps, Timers &timers) {
  // Timers given in the account dependencies win; the screen's are only a default.
  if (!deps.timers) deps.timers = &timers;
  return deps;
}
} // namespace

// Members initialise in declaration order, so _deps is moved in before _links and _current read
// from it.
SettingsScreenModel::SettingsScreenModel(Dependencies dependencies, Timers &timers, QObject *parent)
    : QObject(parent), _deps(std::move(dependencies)), _links(_deps.opener), _current(_deps.settings->settings()),
      _notices(timers), _account(onTimers(_deps.account, timers), _dialogs,
                                 [this](const UserSettings::Changes &changes) { updateSettings(changes); }) {
  connect(&_account, &AccountActionsModel::accountDeleted, this, &SettingsScreenModel::accountDeleted);
  // The settings may read (or change) after the page opened: it shows them.
  _deps.settings->onChanged(this, [this] { _followSource(); });
  // The empty callback only keeps the task running; the switch stays disabled until it ends, since
  // _launchLoading starts true.
  QCoro::connect(_readLaunchState(), this, [] {});
}

void SettingsScreenModel::_followSource() {
  const UserSettings now = _deps.settings->settings();
  // Equal settings emit nothing, which also swallows echoes of this model's own updates, since the
  // source shows them on return.
  if (now == _current) return;
  _current = now;
  emit changed();
}

void SettingsScreenModel::updateSettings(const UserSettings::Changes &changes) {
  // copyWith puts only the fields set in changes over the shown copy.
  _current = _current.copyWith(changes);
  emit changed();
  // Only what changed goes back: it lands on the record the state holds.
  const std::shared_ptr<SettingsSource> source = _deps.settings;
  QCoro::connect(source->updateSettings(changes), this, [] {});
}

void SettingsScreenModel::setDarkMode(bool on) {
  // An unchanged value hands nothing back.
  if (on == _current.isDarkMode) return;
  UserSettings::Changes changes;
  changes.isDarkMode = on;
  updateSettings(changes);
}

void SettingsScreenModel::setFontSize(double size) {
  // NaN and infinities are ignored.
  if (!std::isfinite(size)) return;
  // A drag to 30.4 rounds to 30 and clamps to 24; 11.6 becomes 12.
  const double target = std::clamp<double>(std::round(size), kMinFontSize, kMaxFontSize);
  // Whole steps towards the target, so a quick drag still hands back every
  // size it passes and never a fraction.
  if (_current.fontSize < kMinFontSize || _current.fontSize > kMaxFontSize) {
    // A stored size outside the slider's range goes straight to the new one.
    UserSettings::Changes changes;
    // For example a stored 30 goes straight to the target in one change.
    changes.fontSize = target;
    updateSettings(changes);
    return;
  }
  while (_current.fontSize != target) {
    const double from = _current.fontSize;
    // From 14 to 17 this hands back 15, 16 and 17; from 14.5 up it starts at 15, down at 14. The
    // loop ends because updateSettings writes _current.fontSize before returning.
    const double next = target > from ? std::min(target, std::floor(from) + 1) : std::max(target, std::ceil(from) - 1);
    UserSettings::Changes changes;
    changes.fontSize = next;
    updateSettings(changes);
  }
}

void SettingsScreenModel::setMultipleAnswersMode(bool on) {
  if (on == _current.multipleAnswersMode) return;
  UserSettings::Changes changes;
  changes.multipleAnswersMode = on;
  updateSettings(changes);
}

void SettingsScreenModel::setHighlightSyntax(bool on) {
  if (on == _current.highlightSyntax) return;
  UserSettings::Changes changes;
  changes.highlightSyntax = on;
  updateSettings(changes);
}

void SettingsScreenModel::setShowPromptOptions(bool on) {
  if (on == _current.showPromptOptions) return;
  UserSettings::Changes changes;
  changes.showPromptOptions = on;
  updateSettings(changes);
}

QCoro::Task<void> SettingsScreenModel::_readLaunchState() {
  QPointer<SettingsScreenModel> self(this);
  const std::shared_ptr<LaunchAtLoginControl> control = _deps.launchAtLogin;
  std::optional<bool> enabled;
  try {
    enabled = co_await control->isEnabled();
  } catch (...) {
    qCWarning(lcViews).noquote() << "reading launch at login failed:" << errorText(std::current_exception());
  }
  // The model may be gone after the await; nothing of it is touched then.
  if (!self) co_return;
  _launchLoading = false;
  // Loading ends either way, so the switch enables; a failed read leaves it off and shows the
  // error.
  if (enabled) _launchAtLogin = *enabled;
  else _launchError = QStringLiteral("Could not read launch state");
  emit changed();
}

void SettingsScreenModel::setLaunchAtLogin(bool on) {
  // The switch waits for the first read and for a change in flight.
  if (!launchSwitchEnabled() || on == _launchAtLogin) return;
  // The switch moves at once and is turned back if the change fails.
  _launchAtLogin = on;
  _launchError.reset();
  _launchChanging = true;
  emit changed();
  QCoro::connect(_changeLaunchState(on), this, [] {});
}

QCoro::Task<void> SettingsScreenModel::_changeLaunchState(bool on) {
  QPointer<SettingsScreenModel> self(this);
  const std::shared_ptr<LaunchAtLoginControl> control = _deps.launchAtLogin;
  bool failed = false;
  try {
    if (on) co_await control->enable();
    else co_await control->disable();
  } catch (...) {
    failed = true;
    qCWarning(lcViews).noquote() << "changing launch at login failed:" << errorText(std::current_exception());
  }
  if (!self) co_return;
  _launchChanging = false;
  if (failed) {
    // Restores the state from before; the error stays until the next setLaunchAtLogin clears it.
    _launchAtLogin = !on;
    _launchError = QStringLiteral("Failed to update. Check Xcode setup.");
  }
  emit changed();
}

// Without a consent object the switch reads off and setCrashReporting does nothing.
bool SettingsScreenModel::crashReporting() const { return _deps.crashConsent && _deps.crashConsent->userConsent(); }

void SettingsScreenModel::setCrashReporting(bool on) {
  if (!_deps.crashConsent) return;
  // No value is set here: the switch reads the consent itself, so it moves when changed is emitted
  // after the await.
  QCoro::connect(_changeConsent(on), this, [] {});
}

QCoro::Task<void> SettingsScreenModel::_changeConsent(bool on) {
  QPointer<SettingsScreenModel> self(this);
  const std::shared_ptr<CrashReportConsent> consent = _deps.crashConsent;
  try {
    co_await consent->setUserConsent(on);
  } catch (...) {
    qCWarning(lcViews).noquote() << "changing the crash-report consent failed:" << errorText(std::current_exception());
  }
  // The switch shows the consent as the configuration now holds it.
  if (self) emit changed();
}

void SettingsScreenModel::openPrivacyPolicy() { _openLink(_deps.privacyPolicyUrl); }
void SettingsScreenModel::openTerms() { _openLink(_deps.termsUrl); }

void SettingsScreenModel::_openLink(const QString &address) {
  // A false answer from the opener, such as for the non-https terms link of the preview, shows a
  // failure notice on the page.
  if (!_links.open(address)) _notices.show(QStringLiteral("Could not open link."), NoticeBarModel::Kind::failure);
}

} // namespace orvel
