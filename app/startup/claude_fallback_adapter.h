#pragma once
// Gives the message queue the Claude model list's fallback order.
#include "services/queue/claude_fallback_source.h"

#include <memory>

namespace orvel {

class ClaudeModelService;

class ClaudeFallbackAdapter final : public ClaudeFallbackSource {
public:
  explicit ClaudeFallbackAdapter(std::shared_ptr<const ClaudeModelService> models) : _models(std::move(models)) {}
  QStringList fallbackModelIds() const override;

private:
  std::shared_ptr<const ClaudeModelService> _models;
};

} // namespace orvel
