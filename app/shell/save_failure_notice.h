#pragma once
// Tells the window that the conversations are not being saved: a lasting
// notice "Conversations are not being saved: <reason>" with Retry on the home
// screen's notice bar, from the first failed write until a write succeeds.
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

  // The store's error as the user reads it: its last part ("No space left
  // on device"), without the file names and types before it.
  static QString reasonOf(const QString &failure);
  static QString textFor(const QString &failure);

private:
  void _failed();
  void _stateChanged();

  AppState &_state;
  NoticeBarModel &_notices;
  bool _shown = false;
};

} // namespace orvel
