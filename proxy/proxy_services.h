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
#include "paid_work_state.h"
#include "provider_routes.h"
#include "readiness.h"
#include "proxy_config.h"
#include "request_body.h"
#include "shared_account_state.h"
#include "shared_store.h"
#include "state_pruner.h"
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
  // Set by SHARED_STORE_URL: the state several instances must agree on.
  std::unique_ptr<SharedStore> sharedStore;
  // The account functions' shared state (with the store only).
  std::unique_ptr<SharedAccountState> sharedAccounts;
  // Bounds on paid work per user and per client address, and the submit
  // replay cache: in the shared store when there is one, else in memory.
  std::unique_ptr<PaidWorkState> paidWork;
  FalRoutes fal;
  AdminCredentials adminCredentials;
  AccountAdmin accountAdmin;
  // Whether a paying user's account still stands.
  AccountStatusCache accountStatus;
  VerificationCode codes;
  std::unique_ptr<CodeMailer> mailer;
  AccountFunctions accounts;
  BodyMemoryBudget bodyMemory{config.connections.bodyMemoryBytes};
  // GET /readyz: the checks a deployment's parts add, and the drain.
  Readiness readiness;
  // Gives back per-user state once its windows have ended (run by the server).
  StatePruner pruner;
};

} // namespace orvel::proxy
