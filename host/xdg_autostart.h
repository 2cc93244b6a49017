#pragma once
// Launch at login on Linux desktops: an XDG autostart entry,
// <config home>/autostart/<app id>.desktop, that starts the executable when
// the user logs in.
#include <QString>

namespace orvel {

class XdgAutostart {
public:
  struct State {
    bool enabled = false;
    // Set when the entry exists but cannot be read.
    QString error;
  };

  // executable: the absolute path the entry starts.
  XdgAutostart(QString configHome, QString appId, QString appName, QString executable);

  // $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
  static QString userConfigHome();

  QString entryPath() const;
  // The entry that enabling writes.
  QString entryText() const;

  // Enabled when the entry exists and says neither Hidden=true nor
  // X-GNOME-Autostart-enabled=false.
  State read() const;
  // Writes or removes the entry; nothing is written when the state already
  // is as asked. Empty on success, else why the change did not happen.
  QString setEnabled(bool enabled) const;

private:
  QString _configHome;
  QString _appId;
  QString _appName;
  QString _executable;
};

} // namespace orvel
