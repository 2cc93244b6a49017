/*
 * Picks the export folder, names the file by a millisecond timestamp and writes the indented JSON
 * through QSaveFile, which replaces an existing file only on a successful commit.
 */
#include "views/account/export_file_writer.h"

#include "core/errors.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace orvel {

// Downloads first, then $HOME; each must exist as a directory, not merely be named.
std::optional<QString> ExportFileWriter::downloadsFolder() {
  const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (!downloads.isEmpty() && QFileInfo(downloads).isDir()) return QDir(downloads).absolutePath();
  const QString home = qEnvironmentVariable("HOME");
  if (!home.isEmpty() && QFileInfo(home).isDir()) return QDir(home).absolutePath();
  return std::nullopt;
}

QString ExportFileWriter::fileName(qint64 epochMillis) { return QStringLiteral("orvel_export_%1.json").arg(epochMillis); }

QString ExportFileWriter::write(const Json &data, const QString &folder, qint64 epochMillis) {
  // Invalid UTF-8 in strings is replaced instead of thrown on, and ensure_ascii is off, so
  // non-ASCII text stays UTF-8.
  const std::string text = data.dump(2, ' ', false, Json::error_handler_t::replace);
  const QString path = folder + QLatin1Char('/') + fileName(epochMillis);
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.commit())
    throw Exception(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
  return path;
}

} // namespace orvel
