#include "proxy_services.h"

#include "upstream_stream.h"

namespace orvel::proxy {

ProxyServices::ProxyServices(ProxyConfig c, Logger &log, const Clock &clk)
    : config(std::move(c)),
      logger(log),
      clock(clk),
      tls(makeUpstreamTlsContext()),
      upstream(*tls, config.connectTimeout, std::chrono::seconds(120)),
      idTokenKeys(config.idTokenKeysUrl, KeySetFormat::X509Certificates, upstream, clock),
      appCheckKeys(config.appCheckKeysUrl, KeySetFormat::Jwks, upstream, clock),
      idTokens(config.projectId, config.authEmulatorHost.has_value(), idTokenKeys, clock),
      appCheck(config.projectId, config.projectNumber, appCheckKeys, clock),
      access(idTokens, appCheck, config.appCheckRequired),
      models(config.modelAllowList),
      providers(config, models),
      falBinding(config.requestSecret),
      falReplays(clock, std::chrono::duration_cast<std::chrono::seconds>(config.submitReplayWindow)),
      fal(config, models, falBinding, falReplays, upstream) {}

}  // namespace orvel::proxy
