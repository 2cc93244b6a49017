#pragma once
// The settings page over an account, a store and launch at login held in
// memory: what the QML tests and the screenshots show it with. Knobs are
// properties QML sets; records are properties it reads.
#include "views/settings/settings_screen_model.h"

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace orvel {

class SettingsPreview : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(orvel::SettingsScreenModel *model READ model CONSTANT)
  Q_PROPERTY(bool linked READ linked WRITE setLinked NOTIFY knobsChanged)
  Q_PROPERTY(bool serverDeleteFails MEMBER _serverDeleteFails NOTIFY knobsChanged)
  Q_PROPERTY(bool launchSetFails MEMBER _launchSetFails NOTIFY knobsChanged)
  Q_PROPERTY(QStringList calls READ calls NOTIFY recordsChanged)
  Q_PROPERTY(int handedBack READ handedBack NOTIFY recordsChanged)
  Q_PROPERTY(int deletedCount READ deletedCount NOTIFY recordsChanged)

public:
  explicit SettingsPreview(QObject *parent = nullptr);
  ~SettingsPreview() override;

  SettingsScreenModel *model() { return _model.get(); }
  bool linked() const;
  void setLinked(bool linked);
  QStringList calls() const { return _calls; }
  int handedBack() const { return _handedBack; }
  int deletedCount() const { return _deleted; }

signals:
  void knobsChanged();
  void recordsChanged();

private:
  class Fakes;
  class Account;
  friend class Fakes;
  void _record(const QString &call);

  std::shared_ptr<Fakes> _fakes;
  std::shared_ptr<Account> _account;
  std::unique_ptr<SettingsScreenModel> _model;
  bool _serverDeleteFails = false;
  bool _launchSetFails = false;
  QStringList _calls;
  int _handedBack = 0;
  int _deleted = 0;
};

} // namespace orvel
