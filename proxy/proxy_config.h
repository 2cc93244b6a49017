// Settings of one proxy instance, read from the environment as container
// platforms pass them. Secrets may come from files (`NAME_FILE`).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "json_scan.h"
#include "shared_store_settings.h"
#include "smtp_code_mailer.h"
#include "url.h"

namespace orvel::proxy {

class ConfigError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct Upstream {
  Url baseUrl;
  std::string key; // empty: not configured, requests answer 503
};

struct ProxyConfig {
  std::string bindAddress = "0.0.0.0";
  unsigned short port = 8080;
  unsigned threads = 0; // 0: one per processor

  std::string projectId;
  std::string projectNumber;
  std::optional<std::string> authEmulatorHost;
  bool appCheckRequired = true;

  Upstream anthropic;
  Upstream openai;
  Upstream gemini;
  Upstream perplexity;
  Upstream fal;

  std::string idTokenKeysUrl;
  std::string appCheckKeysUrl;

  std::vector<std::string> modelAllowList;

  // Signs fal request identifiers so that any instance can tell their owner.
  std::string requestSecret;
  bool requestSecretGenerated = false;

  // Derives the e-mail verification codes; shared by all instances.
  std::string accountCodeSecret;
  bool accountCodeSecretGenerated = false;
  // The Auth admin API (the emulator's address replaces it when set) and the
  // service-account key (JSON) that production calls it with.
  Url identityToolkitBaseUrl;
  std::string serviceAccountKey;
  // Mail for the verification codes; off when smtpServer is unset.
  std::optional<SmtpSettings> smtp;

  // The largest request body (MAX_BODY_MIB). The app's largest requests,
  // a chat carrying the largest rendered document and an image-to-video
  // request with start and end frames, are about 27 MiB.
  std::size_t maxBodyBytes = 32u * 1024 * 1024;
  std::chrono::seconds connectTimeout{30};
  std::chrono::seconds upstreamIdleTimeout{600};
  std::chrono::minutes submitReplayWindow{15};

  // Bounds on every JSON body a client sends and every JSON answer of fal
  // (JSON_MAX_MEMBERS, JSON_MAX_VALUES); the nesting bound is fixed.
  JsonLimits json;

  // Connections and the requests on them (docs/proxy.md lists each with
  // its variable).
  struct ConnectionLimits {
    // Open client connections; lowered at start to what the descriptor
    // limit allows (a relay holds two).
    unsigned maxConnections = 10000;
    // Of those, at most this many from one client address (0: no share).
    unsigned maxConnectionsPerAddress = 256;
    // Of those, at most this many without a complete request head (0: a
    // quarter of maxConnections); past it a newcomer takes the place of the
    // one that has waited longest.
    unsigned maxAwaitingHead = 0;
    // Connections from addresses past their share admitted at once, each
    // only to send a health probe's head within probeHeadTimeout (0: none,
    // refused at accept).
    unsigned maxProbeConnections = 8;
    std::chrono::seconds probeHeadTimeout{2};
    // After SIGTERM, how long requests in flight may run on.
    std::chrono::seconds drainTimeout{30};
    // From a connection's start, or a keep-alive request's first byte, to
    // the end of its head; then 408.
    std::chrono::seconds headTimeout{60};
    // How long a kept-alive connection waits for its next request.
    std::chrono::seconds keepAliveTimeout{75};
    // Longest wait for the next piece of a request body; then 408.
    std::chrono::seconds bodyReadTimeout{60};
    // A body must arrive at this average rate, counted after the first
    // bodyReadTimeout; then 408.
    std::size_t bodyMinBytesPerSecond = 4096;
    // Bytes of all unfinished request bodies together; past it 503.
    std::size_t bodyMemoryBytes = 256u * 1024 * 1024;
    unsigned maxHeaderFields = 100;
    // Longest request target; past it 414. The app's longest (a fal status
    // poll) is under 300 bytes; 8000 is what every recipient should read.
    unsigned maxTargetBytes = 8192;
    // A request refused before its body was read: a body of at most this
    // many bytes is read and dropped first, so that the connection stays
    // usable and the answer is not lost to a reset.
    std::size_t discardBodyBytes = 1024 * 1024;
    // A connection closed with input unread stops sending, then reads and
    // drops at most this many bytes for at most this long before it closes.
    std::size_t lingerBytes = 64u * 1024 * 1024;
    std::chrono::seconds lingerTimeout{5};
  } connections;

  // How long an upstream may take with a relayed answer: its head, and the
  // whole answer (a stream's silence is bounded by upstreamIdleTimeout).
  struct AnswerLimits {
    std::chrono::seconds textHead{30};
    std::chrono::seconds textTotal{30 * 60};
    std::chrono::seconds imageHead{180};
    std::chrono::seconds imageTotal{300};
  } answers;

  // Refused requests: a line each for the first few per interval, then one
  // line with their counts.
  std::chrono::seconds refusedLogInterval{10};
  unsigned refusedLogLines = 10;

  // Bounds on one user's paid work (docs/proxy.md, "Paid work"). Each route
  // allows `perMinute` calls in any 60 seconds and `concurrent` at once.
  struct PaidCallLimit {
    unsigned perMinute;
    unsigned concurrent;
  };
  PaidCallLimit textCalls{30, 4};
  PaidCallLimit imageCalls{12, 2};
  PaidCallLimit falSubmits{12, 2};
  // The largest output-token limit a chat request may ask for.
  unsigned maxOutputTokens = 65536;
  // Entries of the submit replay cache one user may hold; past it their own
  // oldest answers go first.
  std::size_t submitReplayEntriesPerUser = 200;
  std::size_t submitReplayEntries = 200000;
  // How long a paid route trusts its last look at an account (exists, enabled).
  std::chrono::seconds accountStatusTtl{60};
  // Verification mail in this instance: in total per minute, and per client
  // network address per hour.
  unsigned mailSendsPerMinute = 30;
  unsigned mailSendsPerClientPerHour = 10;
  // Account-function calls in any 60 seconds, per user and per client
  // network address (each may cost the account service a look-up).
  unsigned accountCallsPerMinute = 20;
  unsigned accountCallsPerClientPerMinute = 120;
  // Paid work per client address (an IPv6 /64 counts as one): calls of
  // every paid route in any 60 seconds, and accounts that start paid work
  // from it in any hour.
  unsigned paidCallsPerAddressPerMinute = 300;
  unsigned paidAccountsPerAddressPerHour = 50;
  // Set: what several instances must agree on lives there (docs/deployment.md).
  std::optional<SharedStoreSettings> sharedStore;
  // 0: the client is the peer of the connection; N: the Nth address from the
  // end of X-Forwarded-For, as N trusted balancers in front append it.
  unsigned forwardedForHops = 0;

  using EnvLookup = std::function<std::optional<std::string>(const std::string &)>;
  // Throws ConfigError naming the variable at fault (never its value).
  static ProxyConfig fromEnvironment(const EnvLookup &env);
  static ProxyConfig fromProcessEnvironment();
};

// The models that the app's built-in catalogue names.
std::vector<std::string> defaultModelAllowList();

} // namespace orvel::proxy
