// Everything one proxy instance shares between its connections, built once
// from its configuration. All members are safe to use from any thread.
#pragma once

#include <memory>

#include "access_check.h"
#include "app_check_verifier.h"
#include "clock.h"
#include "fal_request_binding.h"
#include "fal_routes.h"
#include "id_token_verifier.h"
#include "key_set_cache.h"
#include "logger.h"
#include "model_allow_list.h"
#include "provider_routes.h"
#include "proxy_config.h"
#include "submit_replay_cache.h"
#include "upstream_client.h"

namespace orvel::proxy {

struct ProxyServices {
  ProxyServices(ProxyConfig config, Logger &logger, const Clock &clock);

  ProxyConfig config;
  Logger &logger;
  const Clock &clock;
  std::unique_ptr<ssl::context> tls;
  UpstreamClient upstream;
  KeySetCache idTokenKeys;
  KeySetCache appCheckKeys;
  IdTokenVerifier idTokens;
  AppCheckVerifier appCheck;
  AccessCheck access;
  ModelAllowList models;
  ProviderRoutes providers;
  FalRequestBinding falBinding;
  SubmitReplayCache falReplays;
  FalRoutes fal;
};

}  // namespace orvel::proxy
