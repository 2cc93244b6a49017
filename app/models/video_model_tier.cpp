/*
 * Maps each video model tier to its bare name, and to that name prefixed with the enum's type
 * name.
 */
#include "models/video_model_tier.h"

namespace orvel {

QString videoModelTierName(VideoModelTier tier) {
  switch (tier) {
  case VideoModelTier::flagship: return QStringLiteral("flagship");
  case VideoModelTier::bestValue: return QStringLiteral("bestValue");
  case VideoModelTier::more: return QStringLiteral("more");
  }
  // Reached only for a value outside the three enumerators; it yields an empty name.
  return {};
}

QString videoModelTierToText(VideoModelTier tier) { return QStringLiteral("VideoModelTier.") + videoModelTierName(tier); }

} // namespace orvel
