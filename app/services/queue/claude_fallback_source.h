#pragma once
#include <QStringList>

namespace orvel {

// The seam to the Claude model list: the model ids to fall back through, in
// order (ClaudeModelService's fallback hierarchy).
class ClaudeFallbackSource {
public:
  virtual ~ClaudeFallbackSource() = default;
  virtual QStringList fallbackModelIds() const = 0;
};

} // namespace orvel
