/*
 * Manages a per-user XDG autostart entry under the config home. read() treats the entry as enabled
 * when the file exists and its [Desktop Entry] group does not disable it. setEnabled() builds on
 * read(): disabling removes only an entry that counts as enabled. Enabling writes entryText()
 * through QSaveFile unless the file already holds exactly that text. Failures are returned as
 * strings, not thrown.
 */
#include "xdg_autostart.h"

#include "desktop_entry_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace orvel {

namespace {

// The keys of the [Desktop Entry] group that decide whether it runs.
bool saysDisabled(const QString &text) {
  // Keys in other groups are ignored. Matches are exact and case-sensitive, so "Hidden=True" does
  // not disable the entry.
  bool inMainGroup = false;
  for (const QString &raw : text.split(QLatin1Char('\n'))) {
    const QString line = raw.trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    if (line.startsWith(QLatin1Char('['))) {
      inMainGroup = line == QLatin1String("[Desktop Entry]");
      continue;
    }
    if (!inMainGroup) continue;
    // The split is at the first '=', so a value that contains '=' keeps the rest.
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0) continue;
    const QString key = line.left(eq).trimmed();
    const QString value = line.mid(eq + 1).trimmed();
    if (key == QLatin1String("Hidden") && value == QLatin1String("true")) return true;
    if (key == QLatin1String("X-GNOME-Autostart-enabled") && value == QLatin1String("false")) return true;
  }
  return false;
}

} // namespace

XdgAutostart::XdgAutostart(QString configHome, QString appId, QString appName, QString executable)
    : _configHome(std::move(configHome)), _appId(std::move(appId)), _appName(std::move(appName)),
      _executable(std::move(executable)) {}

QString XdgAutostart::userConfigHome() {
  const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
  // A relative or empty XDG_CONFIG_HOME falls back to ~/.config.
  if (!configured.isEmpty() && QDir::isAbsolutePath(configured)) return QDir::cleanPath(configured);
  return QDir::home().absoluteFilePath(QStringLiteral(".config"));
}

QString XdgAutostart::entryPath() const {
  // The app id is used as the file name as it stands, with ".desktop" added.
  return QDir(_configHome).absoluteFilePath(QStringLiteral("autostart/%1.desktop").arg(_appId));
}

QString XdgAutostart::entryText() const {
  return QStringLiteral("[Desktop Entry]\n"
                        "Type=Application\n"
                        "Version=1.0\n"
                        "Name=%1\n"
                        "Exec=%2\n"
                        "Terminal=false\n"
                        "X-GNOME-Autostart-enabled=true\n")
      .arg(desktopStringValue(_appName), desktopExecArgument(_executable));
}

XdgAutostart::State XdgAutostart::read() const {
  QFile file(entryPath());
  // No file: the default State, not enabled and with no error.
  if (!file.exists()) return {};
  if (!file.open(QIODevice::ReadOnly))
    return {false, QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString())};
  // A file whose main group has Hidden=true reads as disabled.
  return {!saysDisabled(QString::fromUtf8(file.readAll())), {}};
}

QString XdgAutostart::setEnabled(bool enabled) const {
  const State state = read();
  // A file that cannot be read stops both enabling and disabling.
  if (!state.error.isEmpty()) return state.error;
  const QString path = entryPath();
  if (!enabled) {
    // A disabled entry may be hiding a system-wide one: it stays.
    if (!state.enabled) return {};
    QFile file(path);
    if (!file.remove()) return QStringLiteral("cannot remove %1: %2").arg(path, file.errorString());
    return {};
  }

  const QByteArray wanted = entryText().toUtf8();
  // Only an entry that counts as enabled is compared; a disabled one is always overwritten by
  // enabling.
  if (state.enabled) {
    QFile current(path);
    // The comparison is byte for byte, so a changed executable path or app name causes a rewrite.
    if (current.open(QIODevice::ReadOnly) && current.readAll() == wanted) return {};
  }
  const QString folder = QFileInfo(path).absolutePath();
  if (!QDir().mkpath(folder)) return QStringLiteral("cannot create the folder %1").arg(folder);
  // QSaveFile writes to a temporary file and renames it on commit(), so a failed write leaves the
  // old entry in place.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
  file.write(wanted);
  if (!file.commit()) return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
  return {};
}

} // namespace orvel
