#pragma once
// Modal alerts that a flow waits on: a title, a text and one or two buttons.
// The page's QML dialogs in the app (QmlAlertDialogs), fakes in tests.
#include <QCoro/QCoroTask>
#include <QString>

namespace orvel {

struct Alert {
  QString title;
  QString text;
  QString acceptText = QStringLiteral("OK");
  // Empty: the alert has one button.
  QString cancelText;
  bool destructive = false;
  // The keyboard starts on the other button (Return then answers false).
  bool cancelIsDefault = false;
};

class AlertDialogs {
public:
  virtual ~AlertDialogs() = default;
  // True when the accept button was pressed; false for the other button, a
  // dismissal, or a page that went away meanwhile.
  virtual QCoro::Task<bool> show(Alert alert) = 0;
};

} // namespace orvel
