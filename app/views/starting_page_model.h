#pragma once
// What the starting page shows while the start-up sequence runs: the
// product's name and a line on what is happening; while the store cannot be
// read (a locked keyring), why the page waits and what to do, with a button
// that asks the keyring to unlock again and one that quits. The start-up
// sequence owns the model and hands it to the page (its required property
// "model").
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace orvel {

class StartingPageModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString statusText READ statusText WRITE setStatusText NOTIFY changed)
  // The store does not read: the page says so and offers Unlock and Quit.
  Q_PROPERTY(bool storeUnreadable READ storeUnreadable NOTIFY changed)
  Q_PROPERTY(QString detailText READ detailText NOTIFY changed)

public:
  explicit StartingPageModel(QObject *parent = nullptr);

  QString title() const;
  QString statusText() const { return _statusText; }
  void setStatusText(const QString &text);
  bool storeUnreadable() const { return _storeUnreadable; }
  QString detailText() const { return _detailText; }

  // The store's reason for a failed read ("the keyring is locked", …).
  void showStoreUnreadable(const QString &reason);

  // The Unlock button: the keyring is to be asked again.
  Q_INVOKABLE void unlock() { emit unlockRequested(); }

signals:
  void changed();
  void unlockRequested();

private:
  QString _statusText;
  bool _storeUnreadable = false;
  QString _detailText;
};

} // namespace orvel
