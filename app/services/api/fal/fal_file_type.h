#pragma once
// The media formats the fal services hand back, told by their magic bytes.
#include <QString>

namespace orvel {

enum class FalFileType { jpg, png, webp, mp4, unknown };

// The bare name ("jpg", "unknown"), as messages show it.
QString falFileTypeName(FalFileType type);
// "FalFileType.<name>".
QString falFileTypeText(FalFileType type);

} // namespace orvel
