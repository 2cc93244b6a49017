/*
 * Turns a failed allows() lookup into the proxy's model-not-allowed error.
 */
#include "model_allow_list.h"

#include "proxy_error.h"

namespace orvel::proxy {

void ModelAllowList::require(std::string_view model) const {
  if (!allows(model)) throw ProxyError::modelNotAllowed(std::string(model));
}

} // namespace orvel::proxy
