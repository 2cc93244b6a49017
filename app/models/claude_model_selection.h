#pragma once
// What AIService::getEffectiveModel needs of the Claude model list: the id
// of the selected model. Implemented by ClaudeModelService.
#include <QString>

#include <optional>

namespace orvel {

class ClaudeModelSelection {
public:
  virtual ~ClaudeModelSelection() = default;
  virtual std::optional<QString> selectedModelId() const = 0;
};

} // namespace orvel
