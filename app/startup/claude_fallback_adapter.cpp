/*
 * Flattens the Claude model service's fallback hierarchy into its model ids, keeping the order.
 */
#include "startup/claude_fallback_adapter.h"

#include "services/catalogue/claude_model_service.h"

namespace orvel {

QStringList ClaudeFallbackAdapter::fallbackModelIds() const {
  QStringList ids;
  // With no service, the list is empty.
  if (!_models) return ids;
  for (const ClaudeModel &model : _models->fallbackHierarchy()) ids.append(model.id);
  return ids;
}

} // namespace orvel
