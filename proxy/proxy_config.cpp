/*
 * Builds a ProxyConfig from an environment lookup. Each setting starts at the struct's default and
 * is replaced by its variable when that is set to something other than blanks. Every value is
 * first checked for range or form, and a bad one throws ConfigError naming the variable. Helpers
 * trim values, read secrets from a variable or a NAME_FILE file, parse base URLs, numbers and
 * lists, and create per-instance secrets when shared ones are unset. fromEnvironment reads the
 * variables in a fixed order and stops at the first bad one; fromProcessEnvironment feeds it
 * getenv.
 */
#include "proxy_config.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <openssl/rand.h>

#include "base64url.h"
#include "email_address.h"
#include "service_account_key.h"

namespace orvel::proxy {

namespace {

// Strips leading and trailing whitespace. An all-blank string becomes empty because the first
// find_if reaches the end.
std::string trimmed(std::string s) {
  auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
  s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
  return s;
}

// Unset and blank-only values both count as unset, so "PORT=  " falls back to the default.
std::optional<std::string> nonEmpty(const ProxyConfig::EnvLookup &env, const std::string &name) {
  auto v = env(name);
  if (!v) return std::nullopt;
  std::string t = trimmed(*v);
  if (t.empty()) return std::nullopt;
  return t;
}

// NAME or the contents of the file named by NAME_FILE, not both.
std::string secret(const ProxyConfig::EnvLookup &env, const std::string &name) {
  auto direct = nonEmpty(env, name);
  auto file = nonEmpty(env, name + "_FILE");
  // Setting both forms is an error rather than one silently winning.
  if (direct && file) throw ConfigError(name + " and " + name + "_FILE are both set");
  if (direct) return *direct;
  // Neither set gives an empty secret, which for a provider key leaves that provider unconfigured.
  if (!file) return {};
  std::ifstream in(*file, std::ios::binary);
  if (!in) throw ConfigError(name + "_FILE names a file that cannot be read");
  std::stringstream ss;
  ss << in.rdbuf();
  // Trimmed, so a trailing newline in the file is not part of the secret. An empty file is an
  // error, whereas an empty variable counts as unset.
  std::string value = trimmed(ss.str());
  if (value.empty()) throw ConfigError(name + "_FILE names an empty file");
  return value;
}

// The fallback is used only when the variable is unset or blank, and is parsed the same way.
Url baseUrl(const ProxyConfig::EnvLookup &env, const std::string &name, const char *fallback) {
  std::string text = nonEmpty(env, name).value_or(fallback);
  auto url = Url::parse(text);
  if (!url) throw ConfigError(name + " is not an http or https base URL");
  return *url;
}

std::string keySetUrl(const ProxyConfig::EnvLookup &env, const std::string &name, const char *fallback) {
  std::string text = nonEmpty(env, name).value_or(fallback);
  auto q = text.find('?');
  if (!Url::parse(text.substr(0, q))) throw ConfigError(name + " is not an http or https URL");
  return text;
}

// The whole trimmed value must be base-10 digits, so "12s" and "1.5" are refused. On overflow
// strtoul returns ULONG_MAX, which falls above `max`.
unsigned number(const ProxyConfig::EnvLookup &env, const std::string &name, unsigned fallback, unsigned min, unsigned max) {
  auto v = nonEmpty(env, name);
  if (!v) return fallback;
  char *end = nullptr;
  unsigned long n = std::strtoul(v->c_str(), &end, 10);
  if (*end != '\0' || n < min || n > max)
    throw ConfigError(name + " must be a number from " + std::to_string(min) + " to " + std::to_string(max));
  return static_cast<unsigned>(n);
}

// Commas and whitespace both separate items, and empty items are dropped. The appended ',' flushes
// the last item, so "a, b,,c" gives a, b, c.
std::vector<std::string> list(const std::string &text) {
  std::vector<std::string> out;
  std::string item;
  for (char c : text + ",") {
    if (c == ',' || std::isspace(static_cast<unsigned char>(c))) {
      if (!item.empty()) out.push_back(item);
      item.clear();
    } else {
      item.push_back(c);
    }
  }
  return out;
}

// A secret that instances must share; one of this instance's own when unset.
std::string sharedSecret(const ProxyConfig::EnvLookup &env, const std::string &name, bool &generated) {
  std::string value = secret(env, name);
  generated = false;
  // Unset: 32 random bytes from OpenSSL, base64url-encoded. `generated` marks the value as this
  // instance's own.
  if (value.empty()) {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw ConfigError("no randomness for " + name);
    generated = true;
    return base64UrlEncode(std::string_view(reinterpret_cast<char *>(bytes), sizeof bytes));
  }
  // A value that is set must be at least 16 characters; generated ones skip this check.
  if (value.size() < 16) throw ConfigError(name + " must be at least 16 characters");
  return value;
}

// The minimum is 1, so a zero is refused. Settings where 0 is allowed (drain, linger) call
// number() directly.
std::chrono::seconds seconds(const ProxyConfig::EnvLookup &env, const std::string &name, std::chrono::seconds fallback,
                             unsigned max) {
  return std::chrono::seconds(number(env, name, static_cast<unsigned>(fallback.count()), 1, max));
}

void readConnectionSettings(const ProxyConfig::EnvLookup &env, ProxyConfig &c) {
  auto &k = c.connections;
  // 86400 seconds, the upper bound for the answer timeouts below.
  constexpr unsigned kDay = 24 * 3600;
  k.maxConnections = number(env, "MAX_CONNECTIONS", k.maxConnections, 1, 1000000);
  k.maxConnectionsPerAddress = number(env, "MAX_CONNECTIONS_PER_ADDRESS", k.maxConnectionsPerAddress, 0, 1000000);
  k.maxAwaitingHead = number(env, "MAX_CONNECTIONS_AWAITING_HEAD", k.maxAwaitingHead, 0, 1000000);
  k.maxProbeConnections = number(env, "MAX_PROBE_CONNECTIONS", k.maxProbeConnections, 0, 1000);
  k.probeHeadTimeout = seconds(env, "PROBE_HEAD_TIMEOUT_SECONDS", k.probeHeadTimeout, 60);
  k.drainTimeout =
      std::chrono::seconds(number(env, "DRAIN_TIMEOUT_SECONDS", static_cast<unsigned>(k.drainTimeout.count()), 0, 3600));
  k.headTimeout = seconds(env, "REQUEST_HEAD_TIMEOUT_SECONDS", k.headTimeout, 3600);
  k.keepAliveTimeout = seconds(env, "KEEP_ALIVE_TIMEOUT_SECONDS", k.keepAliveTimeout, 3600);
  k.bodyReadTimeout = seconds(env, "BODY_READ_TIMEOUT_SECONDS", k.bodyReadTimeout, 3600);
  // An average rate of 0 is allowed; the upper bound is 1 << 30 bytes per second.
  k.bodyMinBytesPerSecond = number(env, "BODY_MIN_BYTES_PER_SECOND", static_cast<unsigned>(k.bodyMinBytesPerSecond), 0, 1u << 30);
  // The variable is in MiB and is shifted into bytes. The default 256 MiB reads back as 256, and
  // BODY_MEMORY_LIMIT_MIB=64 gives 67108864 bytes.
  k.bodyMemoryBytes =
      std::size_t(number(env, "BODY_MEMORY_LIMIT_MIB", static_cast<unsigned>(k.bodyMemoryBytes >> 20), 1, 1u << 20)) << 20;
  k.maxHeaderFields = number(env, "MAX_HEADER_FIELDS", k.maxHeaderFields, 1, 10000);
  k.maxTargetBytes = number(env, "MAX_REQUEST_TARGET_BYTES", k.maxTargetBytes, 16, 32 * 1024);
  // In KiB: the 1 MiB default reads back as 1024. A value of 0 is allowed.
  k.discardBodyBytes =
      std::size_t(number(env, "DISCARD_BODY_MAX_KIB", static_cast<unsigned>(k.discardBodyBytes >> 10), 0, 1u << 20)) << 10;
  // In MiB, from 0 to 1024.
  k.lingerBytes = std::size_t(number(env, "LINGER_MAX_MIB", static_cast<unsigned>(k.lingerBytes >> 20), 0, 1u << 10)) << 20;
  k.lingerTimeout =
      std::chrono::seconds(number(env, "LINGER_TIMEOUT_SECONDS", static_cast<unsigned>(k.lingerTimeout.count()), 0, 3600));
  // MAX_BODY_MIB runs from 1 to 1024; the 32 MiB default reads back as 32.
  c.maxBodyBytes = std::size_t(number(env, "MAX_BODY_MIB", static_cast<unsigned>(c.maxBodyBytes >> 20), 1, 1u << 10)) << 20;

  auto &a = c.answers;
  a.textHead = seconds(env, "TEXT_ANSWER_HEAD_TIMEOUT_SECONDS", a.textHead, kDay);
  a.textTotal = seconds(env, "TEXT_ANSWER_TIMEOUT_SECONDS", a.textTotal, kDay);
  a.imageHead = seconds(env, "IMAGE_ANSWER_HEAD_TIMEOUT_SECONDS", a.imageHead, kDay);
  a.imageTotal = seconds(env, "IMAGE_ANSWER_TIMEOUT_SECONDS", a.imageTotal, kDay);

  c.refusedLogInterval = seconds(env, "REFUSED_LOG_INTERVAL_SECONDS", c.refusedLogInterval, 3600);
  // Zero lines is allowed.
  c.refusedLogLines = number(env, "REFUSED_LOG_LINES", c.refusedLogLines, 0, 100000);
}

void readSharedStoreSettings(const ProxyConfig::EnvLookup &env, ProxyConfig &c) {
  auto url = nonEmpty(env, "SHARED_STORE_URL");
  const std::string password = secret(env, "SHARED_STORE_PASSWORD");
  // A password without a URL is refused rather than ignored. With a URL, an empty password is kept
  // as it is.
  if (!url) {
    if (!password.empty()) throw ConfigError("a shared store password is set without SHARED_STORE_URL");
    return;
  }
  auto store = SharedStoreSettings::parseUrl(*url);
  if (!store)
    throw ConfigError("SHARED_STORE_URL must be redis://host[:port][/db] (the password goes in SHARED_STORE_PASSWORD_FILE)");
  store->password = password;
  store->callTimeout = std::chrono::milliseconds(
      number(env, "SHARED_STORE_TIMEOUT_MS", static_cast<unsigned>(store->callTimeout.count()), 1, 60000));
  // The place lease is at least 3 seconds.
  store->placeLease = std::chrono::seconds(
      number(env, "SHARED_STORE_PLACE_LEASE_SECONDS", static_cast<unsigned>(store->placeLease.count()), 3, 3600));
  c.sharedStore = std::move(*store);
}

} // namespace

// Used only when MODEL_ALLOW_LIST is unset or blank.
std::vector<std::string> defaultModelAllowList() {
  return {
      // chat
      "gpt-5.4",
      "claude-sonnet-4-6",
      "claude-haiku-4-5-20251001",
      "gemini-2.5-pro",
      "gemini-2.5-flash",
      "gemini-2.0-flash",
      "sonar-pro",
      "sonar",
      "sonar-reasoning-pro",
      // image
      "gpt-image-1.5",
      "gpt-image-1-mini",
      // fal
      "fal-ai/sora-2/text-to-video",
      "fal-ai/sora-2/text-to-video/pro",
      "fal-ai/sora-2/image-to-video",
      "fal-ai/veo3.1",
      "fal-ai/veo3.1/fast",
      "fal-ai/veo3/image-to-video",
      "fal-ai/bytedance/seedance/v1.5/pro/text-to-video",
      "fal-ai/bytedance/seedance/v1.5/pro/image-to-video",
      "fal-ai/gemini-25-flash-image",
      "fal-ai/gemini-25-flash-image/edit",
      "wan/v2.6/text-to-video",
      "wan/v2.6/image-to-video",
      "fal-ai/kling-video/v3/standard/text-to-video",
      "fal-ai/kling-video/v3/standard/image-to-video",
      "fal-ai/kling-video/v3/pro/text-to-video",
      "fal-ai/kling-video/v3/pro/image-to-video",
      "fal-ai/minimax/hailuo-02/standard/text-to-video",
      "fal-ai/minimax/hailuo-02/standard/image-to-video",
      "fal-ai/minimax/hailuo-02/pro/text-to-video",
      "fal-ai/minimax/hailuo-02/pro/image-to-video",
      "fal-ai/flux-pro/kontext",
  };
}

ProxyConfig ProxyConfig::fromEnvironment(const EnvLookup &env) {
  ProxyConfig c;
  // Port 0 passes the range check; the default is 8080.
  c.port = static_cast<unsigned short>(number(env, "PORT", 8080, 0, 65535));
  c.bindAddress = nonEmpty(env, "BIND_ADDRESS").value_or("0.0.0.0");
  c.threads = number(env, "PROXY_THREADS", 0, 0, 1024);

  auto projectId = nonEmpty(env, "FIREBASE_PROJECT_ID");
  // The two project values are the only required variables; there is no default for either.
  if (!projectId) throw ConfigError("FIREBASE_PROJECT_ID is required");
  c.projectId = *projectId;
  auto projectNumber = nonEmpty(env, "FIREBASE_PROJECT_NUMBER");
  if (!projectNumber) throw ConfigError("FIREBASE_PROJECT_NUMBER is required");
  c.projectNumber = *projectNumber;
  c.authEmulatorHost = nonEmpty(env, "FIREBASE_AUTH_EMULATOR_HOST");

  std::string policy = nonEmpty(env, "APP_CHECK_POLICY").value_or("required");
  // The policy is an exact, case-sensitive match; an unset value means "required".
  if (policy == "required") c.appCheckRequired = true;
  else if (policy == "optional") c.appCheckRequired = false;
  else throw ConfigError("APP_CHECK_POLICY must be \"required\" or \"optional\"");

  // Each base URL is parsed even when its key is empty, so a bad URL fails start-up for an unused
  // provider too.
  c.anthropic = {baseUrl(env, "ANTHROPIC_BASE_URL", "https://api.anthropic.com"), secret(env, "ANTHROPIC_API_KEY")};
  c.openai = {baseUrl(env, "OPENAI_BASE_URL", "https://api.openai.com"), secret(env, "OPENAI_API_KEY")};
  c.gemini = {baseUrl(env, "GEMINI_BASE_URL", "https://generativelanguage.googleapis.com"), secret(env, "GEMINI_API_KEY")};
  c.perplexity = {baseUrl(env, "PERPLEXITY_BASE_URL", "https://api.perplexity.ai"), secret(env, "PERPLEXITY_API_KEY")};
  c.fal = {baseUrl(env, "FAL_QUEUE_BASE_URL", "https://queue.fal.run"), secret(env, "FAL_KEY")};

  // These defaults are Google's public key sets for ID tokens and App Check tokens.
  c.idTokenKeysUrl = keySetUrl(env, "ID_TOKEN_KEYS_URL",
                               "https://www.googleapis.com/robot/v1/metadata/x509/securetoken@system.gserviceaccount.com");
  c.appCheckKeysUrl = keySetUrl(env, "APP_CHECK_KEYS_URL", "https://firebaseappcheck.googleapis.com/v1/jwks");

  // A set list replaces the default entirely. A value of only commas gives an empty list.
  if (auto allow = nonEmpty(env, "MODEL_ALLOW_LIST")) c.modelAllowList = list(*allow);
  else c.modelAllowList = defaultModelAllowList();

  // When these are unset, each instance creates its own secret, so instances would not agree on
  // signatures or codes.
  c.requestSecret = sharedSecret(env, "FAL_REQUEST_SECRET", c.requestSecretGenerated);
  c.accountCodeSecret = sharedSecret(env, "ACCOUNT_CODE_SECRET", c.accountCodeSecretGenerated);

  c.identityToolkitBaseUrl = baseUrl(env, "IDENTITY_TOOLKIT_BASE_URL", "https://identitytoolkit.googleapis.com");
  if (c.authEmulatorHost) {
    auto emulator = Url::parse("http://" + *c.authEmulatorHost + "/identitytoolkit.googleapis.com");
    if (!emulator) throw ConfigError("FIREBASE_AUTH_EMULATOR_HOST is not a host and port");
    c.identityToolkitBaseUrl = *emulator;
  }
  c.serviceAccountKey = secret(env, "SERVICE_ACCOUNT_KEY");
  // The key is parsed only to check it; the raw text is what is kept.
  if (!c.serviceAccountKey.empty() && !ServiceAccountKey::parse(c.serviceAccountKey))
    throw ConfigError("SERVICE_ACCOUNT_KEY is not a service-account key with an RSA private key");

  c.json.maxMembers = number(env, "JSON_MAX_MEMBERS", static_cast<unsigned>(c.json.maxMembers), 1, 10000000);
  c.json.maxValues = number(env, "JSON_MAX_VALUES", static_cast<unsigned>(c.json.maxValues), 1, 100000000);
  // Connection, answer and refused-log settings are read here, so their errors come before those
  // of the settings below.
  readConnectionSettings(env, c);

  // Mail is configured only when SMTP_URL is set. The username and password may then be empty, but
  // MAIL_FROM must be a valid address.
  if (auto server = nonEmpty(env, "SMTP_URL")) {
    SmtpSettings smtp;
    auto url = SmtpSettings::parseServer(*server);
    if (!url) throw ConfigError("SMTP_URL must be smtps://host[:port], or smtp:// to a loopback address");
    smtp.server = *url;
    smtp.username = nonEmpty(env, "SMTP_USERNAME").value_or("");
    smtp.password = secret(env, "SMTP_PASSWORD");
    smtp.from = nonEmpty(env, "MAIL_FROM").value_or("");
    if (!isValidEmailAddress(smtp.from)) throw ConfigError("MAIL_FROM must be an e-mail address when SMTP_URL is set");
    c.smtp = std::move(smtp);
  }

  // For each route, the per-minute bound comes first and the concurrency bound second; both are at
  // least 1.
  c.textCalls = {number(env, "TEXT_CALLS_PER_MINUTE", c.textCalls.perMinute, 1, 100000),
                 number(env, "TEXT_CALLS_CONCURRENT", c.textCalls.concurrent, 1, 10000)};
  c.imageCalls = {number(env, "IMAGE_CALLS_PER_MINUTE", c.imageCalls.perMinute, 1, 100000),
                  number(env, "IMAGE_CALLS_CONCURRENT", c.imageCalls.concurrent, 1, 10000)};
  c.falSubmits = {number(env, "FAL_SUBMITS_PER_MINUTE", c.falSubmits.perMinute, 1, 100000),
                  number(env, "FAL_SUBMITS_CONCURRENT", c.falSubmits.concurrent, 1, 10000)};
  c.maxOutputTokens = number(env, "MAX_OUTPUT_TOKENS", c.maxOutputTokens, 1, 10000000);
  c.submitReplayEntriesPerUser =
      number(env, "SUBMIT_REPLAY_ENTRIES_PER_USER", static_cast<unsigned>(c.submitReplayEntriesPerUser), 1, 1000000);
  c.submitReplayEntries = number(env, "SUBMIT_REPLAY_ENTRIES", static_cast<unsigned>(c.submitReplayEntries), 1, 100000000);
  // A TTL of 0 is allowed.
  c.accountStatusTtl =
      std::chrono::seconds(number(env, "ACCOUNT_STATUS_TTL_SECONDS", static_cast<unsigned>(c.accountStatusTtl.count()), 0, 3600));
  c.mailSendsPerMinute = number(env, "MAIL_SENDS_PER_MINUTE", c.mailSendsPerMinute, 1, 1000000);
  c.mailSendsPerClientPerHour = number(env, "MAIL_SENDS_PER_CLIENT_PER_HOUR", c.mailSendsPerClientPerHour, 1, 1000000);
  // From 0 to 16 hops.
  c.forwardedForHops = number(env, "FORWARDED_FOR_HOPS", c.forwardedForHops, 0, 16);
  c.accountCallsPerMinute = number(env, "ACCOUNT_CALLS_PER_MINUTE", c.accountCallsPerMinute, 1, 100000);
  c.accountCallsPerClientPerMinute =
      number(env, "ACCOUNT_CALLS_PER_CLIENT_PER_MINUTE", c.accountCallsPerClientPerMinute, 1, 1000000);
  c.paidCallsPerAddressPerMinute = number(env, "PAID_CALLS_PER_ADDRESS_PER_MINUTE", c.paidCallsPerAddressPerMinute, 1, 10000000);
  c.paidAccountsPerAddressPerHour =
      number(env, "PAID_ACCOUNTS_PER_ADDRESS_PER_HOUR", c.paidAccountsPerAddressPerHour, 1, 10000000);
  // Read last, so every other setting has been checked before a store error shows.
  readSharedStoreSettings(env, c);
  return c;
}

ProxyConfig ProxyConfig::fromProcessEnvironment() {
  // Each name is looked up only when asked for. A variable set to an empty string comes back
  // empty, and nonEmpty treats it as unset.
  return fromEnvironment([](const std::string &name) -> std::optional<std::string> {
    const char *v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  });
}

} // namespace orvel::proxy
