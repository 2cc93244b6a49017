/*
 * Composes the proxy's shared services. Members are built in declaration order, each from config
 * and from members already built: upstream TLS and the client, key caches and verifiers, model and
 * provider routes, then the optional shared store. Paid-work and account state are chosen by
 * whether that store exists, followed by admin credentials and the account functions. The
 * constructor body then registers the prune jobs and only the readiness checks this configuration
 * calls for.
 */
#include "proxy_services.h"

#include "local_paid_work.h"
#include "shared_paid_work.h"
#include "smtp_code_mailer.h"
#include "store_script.h"
#include "terminal_code_mailer.h"
#include "upstream_stream.h"

namespace orvel::proxy {

namespace {
std::unique_ptr<CodeMailer> configuredMailer(const ProxyConfig &config, ssl::context &tls) {
  // Configured SMTP takes precedence over the emulator's terminal mailer; with neither, there is
  // no mailer and accounts receives null.
  if (config.smtp) return std::make_unique<SmtpCodeMailer>(*config.smtp, tls, std::chrono::seconds(30));
  if (config.authEmulatorHost) return std::make_unique<TerminalCodeMailer>();
  return nullptr;
}

// Tokens cannot be checked without their issuer's keys.
Readiness::Check keySetUsable(KeySetCache &keys, std::string name) {
  // `keys` is captured by reference, so the check must not outlive the cache it reads.
  return [&keys, name = std::move(name)]() -> Task<std::optional<std::string>> {
    try {
      // Any exception while getting the keys counts as not ready. Only the name is reported, so
      // nothing from the error text reaches the answer.
      co_await keys.current();
    } catch (const std::exception &) {
      co_return name + " unavailable";
    }
    co_return std::nullopt;
  };
}

// Paid work and mail cannot be bounded while the shared store is away.
const StoreScript kPingScript("return 1");
Readiness::Check storeReachable(SharedStore &store) {
  return [&store]() -> Task<std::optional<std::string>> {
    try {
      // A trivial script round trip shows the store answers; its result is ignored.
      co_await store.eval(kPingScript, {}, {});
    } catch (const std::exception &) {
      co_return std::string("shared store unreachable");
    }
    co_return std::nullopt;
  };
}

std::unique_ptr<SharedStore> sharedStore(const ProxyConfig &config, Logger &logger) {
  if (!config.sharedStore) return nullptr;
  return std::make_unique<SharedStore>(*config.sharedStore, logger);
}

std::unique_ptr<PaidWorkState> paidWorkState(const ProxyConfig &config, const Clock &clock, SharedStore *store) {
  // With a store, paid-work bounds live there so that instances agree; otherwise they are kept in
  // this process's memory against the clock.
  if (store) return std::make_unique<SharedPaidWork>(*store, config);
  return std::make_unique<LocalPaidWork>(clock, config);
}

std::optional<ServiceAccountKey> serviceAccount(const ProxyConfig &config) {
  // An empty key yields no service account rather than a parse attempt.
  if (config.serviceAccountKey.empty()) return std::nullopt;
  return ServiceAccountKey::parse(config.serviceAccountKey);
}
} // namespace

// The mailer is the injected one if given, else configuredMailer's choice. config is moved in
// first, so the members built after it read the stored copy.
ProxyServices::ProxyServices(ProxyConfig c, Logger &log, const Clock &clk, std::unique_ptr<CodeMailer> codeMailer)
    : config(std::move(c)), logger(log), clock(clk), tls(makeUpstreamTlsContext()),
      upstream(*tls, config.connectTimeout, std::chrono::seconds(120)),
      idTokenKeys(config.idTokenKeysUrl, KeySetFormat::X509Certificates, upstream, clock),
      appCheckKeys(config.appCheckKeysUrl, KeySetFormat::Jwks, upstream, clock),
      idTokens(config.projectId, config.authEmulatorHost.has_value(), idTokenKeys, clock),
      appCheck(config.projectId, config.projectNumber, appCheckKeys, clock), access(idTokens, appCheck, config.appCheckRequired),
      models(config.modelAllowList), providers(config, models), falBinding(config.requestSecret),
      sharedStore(orvel::proxy::sharedStore(config, logger)),
      sharedAccounts(sharedStore ? std::make_unique<SharedAccountState>(*sharedStore) : nullptr),
      paidWork(paidWorkState(config, clock, sharedStore.get())), fal(config, models, falBinding, *paidWork, upstream),
      adminCredentials(config.authEmulatorHost.has_value(), serviceAccount(config), upstream, clock),
      accountAdmin(config.identityToolkitBaseUrl, config.projectId, adminCredentials, upstream),
      accountStatus(accountAdmin, clock, config.accountStatusTtl, adminCredentials.configured(), sharedAccounts.get()),
      codes(config.accountCodeSecret), mailer(codeMailer ? std::move(codeMailer) : configuredMailer(config, *tls)),
      accounts(accountAdmin, codes, mailer.get(), clock,
               {static_cast<int>(config.mailSendsPerMinute), static_cast<int>(config.mailSendsPerClientPerHour)}, &accountStatus,
               {config.accountCallsPerMinute, config.accountCallsPerClientPerMinute, config.accountStatusTtl},
               sharedAccounts.get()) {
  // Each prune job is run in batches by the pruner, which ProxyServer::start spawns on the
  // listener.
  pruner.add([this](std::size_t batch) { return accountStatus.prune(batch); });
  accounts.prunedBy(pruner);
  paidWork->prunedBy(pruner);
  // The emulator's ID tokens are not signed.
  if (!config.authEmulatorHost) readiness.add(keySetUsable(idTokenKeys, "ID token keys"));
  if (config.appCheckRequired) readiness.add(keySetUsable(appCheckKeys, "App Check keys"));
  if (sharedStore) readiness.add(storeReachable(*sharedStore));
}

} // namespace orvel::proxy
