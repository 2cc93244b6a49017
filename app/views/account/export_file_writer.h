#pragma once
// Writes the user's data export: "orvel_export_<ms>.json" in the Downloads
// folder (the home folder where the user has no Downloads folder, as the
// desktop's user-dirs do), the data as received, indented by two spaces,
// in UTF-8. The file is written whole; one of the same name is replaced.
#include "core/json.h"

#include <QString>

#include <optional>

namespace orvel {

class ExportFileWriter {
public:
  // The folder to write into; none when the system has neither.
  static std::optional<QString> downloadsFolder();
  static QString fileName(qint64 epochMillis);
  // The file's full path; throws Exception when it cannot be written.
  static QString write(const Json &data, const QString &folder, qint64 epochMillis);
};

} // namespace orvel
