#pragma once
// The picker's groups of video models.
#include <QString>

namespace orvel {

enum class VideoModelTier { flagship, bestValue, more };

QString videoModelTierName(VideoModelTier tier);   // "bestValue"
QString videoModelTierToText(VideoModelTier tier); // "VideoModelTier.bestValue"

} // namespace orvel
