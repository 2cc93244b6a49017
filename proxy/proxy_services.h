// Everything one proxy instance shares between its connections, built once
// from its configuration. All members are safe to use from any thread.
#pragma once

#include <memory>

#include "access_check.h"
#include "account_admin.h"
#include "account_functions.h"
#include "account_status_cache.h"
#include "admin_credentials.h"
#include "app_check_verifier.h"
#include "clock.h"
#include "code_mailer.h"
#include "fal_request_binding.h"
#include "fal_routes.h"
#include "id_token_verifier.h"
#include "key_set_cache.h"
#include "logger.h"
#include "model_allow_list.h"
#include "paid_call_limiter.h"
#include "provider_routes.h"
#include "proxy_config.h"
#include "request_body.h"
#include "state_pruner.h"
#include "submit_replay_cache.h"
#include "upstream_client.h"
#include "verification_code.h"

namespace orvel::proxy {

struct ProxyServices {
  // `mailer`: how codes are sent; by default the configured way (none
  // outside the local backend without mail settings).
  ProxyServices(ProxyConfig config, Logger &logger, const Clock &clock, std::unique_ptr<CodeMailer> mailer = nullptr);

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
  AdminCredentials adminCredentials;
  AccountAdmin accountAdmin;
  // Bounds on each user's paid work, and whether their account still stands.
  PaidCallLimiter paidCalls;
  AccountStatusCache accountStatus;
  VerificationCode codes;
  std::unique_ptr<CodeMailer> mailer;
  AccountFunctions accounts;
  BodyMemoryBudget bodyMemory{config.connections.bodyMemoryBytes};
  // Gives back per-user state once its windows have ended (run by the server).
  StatePruner pruner;
};

}  // namespace orvel::proxy
