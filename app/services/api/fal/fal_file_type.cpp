/*
 * Maps each FalFileType to the short name that messages show; any value not matched by a named
 * case falls through to "unknown".
 */
#include "services/api/fal/fal_file_type.h"

namespace orvel {

QString falFileTypeName(FalFileType type) {
  switch (type) {
  case FalFileType::jpg: return QStringLiteral("jpg");
  case FalFileType::png: return QStringLiteral("png");
  case FalFileType::webp: return QStringLiteral("webp");
  case FalFileType::mp4: return QStringLiteral("mp4");
  case FalFileType::unknown: break;
  }
  return QStringLiteral("unknown");
}

// Adds the enum's type prefix, giving for example "FalFileType.png".
QString falFileTypeText(FalFileType type) { return QStringLiteral("FalFileType.") + falFileTypeName(type); }

} // namespace orvel
