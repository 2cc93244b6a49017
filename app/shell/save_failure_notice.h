#pragma once
// Tells the window that the conversations are not being saved: a lasting
// notice "Conversations are not being saved: <reason>" with Retry on the home
// screen's notice bar, from the first failed write until a write succeeds.
#include "providers/save_state.h"

#include <QObject>
#include <QString>

namespace orvel {

class AppState;
class NoticeBarModel;

class SaveFailureNotice : public QObject {
  Q_OBJECT

public:
  // Both outlive it.
  SaveFailureNotice(AppState &state, NoticeBarModel &notices, QObject *parent = nullptr);

  // Why, as the user reads it: the system's words ("No space left on
  // device"), without the files and keys involved.
  static QString reasonOf(const SaveState &state);
  static QString textFor(const SaveState &state);

private:
  void _saveStateChanged(const SaveState &state);

  AppState &_state;
  NoticeBarModel &_notices;
  bool _shown = false;
};

} // namespace orvel
