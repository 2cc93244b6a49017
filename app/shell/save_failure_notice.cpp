/*
 * Keeps a lasting failure notice with Retry up while saves fail and withdraws it once a save
 * succeeds. _shown records whether this object put the notice up. A success therefore withdraws
 * only that notice, and repeated failures with the same text add none.
 */
#include "shell/save_failure_notice.h"

#include "providers/app_state.h"
#include "views/home/notice_bar_model.h"

#include <QPointer>

#include <utility>

namespace orvel {

SaveFailureNotice::SaveFailureNotice(AppState &state, NoticeBarModel &notices, QObject *parent)
    : QObject(parent), _state(state), _notices(notices) {
  connect(&_state, &AppState::saveStateChanged, this, &SaveFailureNotice::_saveStateChanged);
}

// StoreError uses the trimmed cause when it has one. A blank cause, and StoreRefused, fall through
// to the generic refusal text.
QString SaveFailureNotice::reasonOf(const SaveState &state) {
  switch (state.reason) {
  case SaveState::Reason::None: return QString();
  case SaveState::Reason::StoreError:
    if (!state.cause.trimmed().isEmpty()) return state.cause.trimmed();
    break;
  case SaveState::Reason::StoreRefused: break;
  case SaveState::Reason::RemovalRefused: return QStringLiteral("the store refused to remove the record of changes");
  }
  return QStringLiteral("the store refused the write");
}

QString SaveFailureNotice::textFor(const SaveState &state) {
  return QStringLiteral("Conversations are not being saved: ") + reasonOf(state);
}

void SaveFailureNotice::_saveStateChanged(const SaveState &now) {
  if (now.isSaved()) {
    // std::exchange clears _shown and returns its old value, so a success when nothing was shown
    // does nothing.
    if (!std::exchange(_shown, false)) return;
    _notices.withdrawLasting();
    return;
  }
  const QString text = textFor(now);
  // Each retry that fails again leaves the one notice up.
  if (_shown && _notices.hasLasting() && _notices.text() == text) return;
  NoticeBarModel::Notice notice;
  notice.text = text;
  notice.kind = NoticeBarModel::Kind::failure;
  notice.actionText = QStringLiteral("Retry");
  QPointer<AppState> state(&_state);
  // The QPointer makes a Retry pressed after the state is gone do nothing.
  notice.action = [state] {
    if (state) state->retrySave();
  };
  // Set before showing, so the next success knows to withdraw this notice.
  _shown = true;
  _notices.showLasting(std::move(notice));
}

} // namespace orvel
