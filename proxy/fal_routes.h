// "/proxyFal": submissions to the fal queue with the server's key, and status
// answers in the words the app compares ("in_queue", "processing",
// "completed" with the result's fields, "failed").
#pragma once

#include <optional>
#include <string>

#include "access_check.h"
#include "fal_request_binding.h"
#include "model_allow_list.h"
#include "provider_routes.h"
#include "proxy_config.h"
#include "paid_work_state.h"
#include "upstream_client.h"

namespace orvel::proxy {

class FalRoutes {
public:
  FalRoutes(const ProxyConfig &config, const ModelAllowList &models, const FalRequestBinding &binding, PaidWorkState &paidWork,
            UpstreamClient &client)
      : _config(config), _models(models), _binding(binding), _paidWork(paidWork), _client(client) {}

  struct Answer {
    StoredAnswer answer;
    bool replayed = false;
  };
  // Checks the submission, then counts it as paid work unless it replays
  // (one step), and holds its place until fal has answered. `client` is
  // the caller's address key; `abort` ends the exchange with fal when the
  // client leaves.
  Task<Answer> submit(const Caller &caller, const ClientRequest &request, const std::string &model, const std::string &client,
                      FetchAbort *abort = nullptr);
  Task<StoredAnswer> status(const Caller &caller, const std::string &model, const std::string &requestId);

  // The replay cache's key of a submission; none without a usable X-Request-Id.
  static std::optional<std::string> replayKey(const Caller &caller, const ClientRequest &request, const std::string &model);

private:
  void checkModel(const std::string &model) const;
  Task<StoredAnswer> forwardSubmit(const Caller &caller, const ClientRequest &request, const std::string &model,
                                   FetchAbort *abort);
  UpstreamRequest get(const std::string &path) const;

  const ProxyConfig &_config;
  const ModelAllowList &_models;
  const FalRequestBinding &_binding;
  PaidWorkState &_paidWork;
  UpstreamClient &_client;
};

} // namespace orvel::proxy
