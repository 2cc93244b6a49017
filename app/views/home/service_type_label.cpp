/*
 * Maps each model type to the fixed label the drawer shows and to a single symbol character. Both
 * are switches over the enum with no default case, so only a value outside the listed cases falls
 * through to the empty string after the switch.
 */
#include "views/home/service_type_label.h"

namespace orvel {

// Each type has its own label, so the label, unlike the symbol, tells the types apart.
QString serviceTypeLabel(AIServiceType type) {
  switch (type) {
  case AIServiceType::chatGPT: return QStringLiteral("ChatGPT");
  case AIServiceType::gemini: return QStringLiteral("Gemini");
  case AIServiceType::claude: return QStringLiteral("Claude");
  case AIServiceType::perplexity: return QStringLiteral("Perplexity");
  case AIServiceType::falSora2: return QStringLiteral("Sora 2");
  case AIServiceType::falVeo3: return QStringLiteral("Veo 3");
  case AIServiceType::falSeedance: return QStringLiteral("Seedance 1.5");
  case AIServiceType::falNanoBanana: return QStringLiteral("Nano Banana");
  case AIServiceType::falWan26: return QStringLiteral("Wan 2.6");
  case AIServiceType::falKling3: return QStringLiteral("Kling 3.0");
  case AIServiceType::falHailuo02Ttv: return QStringLiteral("Hailuo 02 · Text to Video");
  case AIServiceType::falHailuo02Itv: return QStringLiteral("Hailuo 02 · Image to Video");
  case AIServiceType::falHailuo02ProTtv: return QStringLiteral("Hailuo 02 Pro · Text to Video");
  case AIServiceType::falHailuo02ProItv: return QStringLiteral("Hailuo 02 Pro · Image to Video");
  case AIServiceType::gptImage1: return QStringLiteral("GPT Image 1");
  case AIServiceType::gptImage1Mini: return QStringLiteral("GPT Image 1 Mini");
  }
  return {};
}

// Grouped case labels fall through to one return, so several types share a symbol (four share the
// last one) and a symbol alone does not identify the type.
QString serviceTypeSymbol(AIServiceType type) {
  switch (type) {
  case AIServiceType::chatGPT: return QStringLiteral("❝");
  case AIServiceType::gemini: return QStringLiteral("★");
  case AIServiceType::claude: return QStringLiteral("☺");
  case AIServiceType::perplexity: return QStringLiteral("⌕");
  case AIServiceType::falSora2:
  case AIServiceType::falHailuo02Ttv:
  case AIServiceType::falHailuo02ProTtv: return QStringLiteral("▶");
  case AIServiceType::falVeo3: return QStringLiteral("◙");
  case AIServiceType::falSeedance:
  case AIServiceType::falKling3: return QStringLiteral("▤");
  case AIServiceType::falNanoBanana: return QStringLiteral("✦");
  case AIServiceType::falWan26: return QStringLiteral("◉");
  case AIServiceType::falHailuo02Itv:
  case AIServiceType::falHailuo02ProItv:
  case AIServiceType::gptImage1:
  case AIServiceType::gptImage1Mini: return QStringLiteral("▣");
  }
  // Reached only for a value not among the cases, which gives no symbol.
  return {};
}

} // namespace orvel
