#pragma once
// What ApiServiceFactory needs to build every service; the composition root
// makes one and hands it to the application state.
#include "services/api/fal/fal_media_service_context.h"

#include <memory>

namespace orvel {

class ApiCrashReporting;
class ApiProxyConfig;
class SecureHttpClient;

struct ServiceFactoryContext {
  // The HTTP clients of the chat and image providers and the base client of
  // every service; null gives each service a factory of its own.
  std::shared_ptr<SecureHttpClient> clients;
  // The fal services' transport, timers, download slots, documents folder,
  // media hosts and display domain. Its `clients` is ignored: `clients`
  // above serves every service; its `timers` serve every service too.
  FalMediaServiceContext fal;
  // Where every service reports its requests and failures; none: nothing
  // is reported.
  std::shared_ptr<ApiCrashReporting> reporting;
  // The proxy tokens every service's requests carry; none: no tokens.
  std::shared_ptr<const ApiProxyConfig> proxy;
};

} // namespace orvel
