#include "shell/save_failure_notice.h"

#include "providers/app_state.h"
#include "views/home/notice_bar_model.h"

#include <QPointer>

namespace orvel {

SaveFailureNotice::SaveFailureNotice(AppState &state, NoticeBarModel &notices, QObject *parent)
    : QObject(parent), _state(state), _notices(notices) {
  connect(&_state, &AppState::saveFailed, this, &SaveFailureNotice::_failed);
  connect(&_state, &AppState::changed, this, &SaveFailureNotice::_stateChanged);
}

QString SaveFailureNotice::reasonOf(const QString &failure) {
  const QString trimmed = failure.trimmed();
  const qsizetype colon = trimmed.lastIndexOf(QLatin1String(": "));
  const QString last = colon >= 0 ? trimmed.mid(colon + 2).trimmed() : trimmed;
  return last.isEmpty() ? trimmed : last;
}

QString SaveFailureNotice::textFor(const QString &failure) {
  return QStringLiteral("Conversations are not being saved: ") + reasonOf(failure);
}

void SaveFailureNotice::_failed() {
  const QString &failure = _state.saveFailure();
  if (failure.isEmpty()) return;
  const QString text = textFor(failure);
  // Each retry that fails again leaves the one notice up.
  if (_shown && _notices.hasLasting() && _notices.text() == text) return;
  NoticeBarModel::Notice notice;
  notice.text = text;
  notice.kind = NoticeBarModel::Kind::failure;
  notice.actionText = QStringLiteral("Retry");
  QPointer<AppState> state(&_state);
  notice.action = [state] {
    if (state) state->retrySave();
  };
  _shown = true;
  _notices.showLasting(std::move(notice));
}

void SaveFailureNotice::_stateChanged() {
  if (!_shown || !_state.saveFailure().isEmpty()) return;
  _shown = false;
  _notices.withdrawLasting();
}

} // namespace orvel
