// Settings from the environment, secrets also from files.
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "proxy_config.h"

using namespace orvel::proxy;

namespace {

using Env = std::map<std::string, std::string>;

// Adds the two Firebase settings to whatever the case gives (emplace keeps a value the case
// already set), so each case can fail only on its own variables; the lookup answers nullopt for
// any name the map lacks, which stands for an unset variable.
ProxyConfig load(Env env) {
  env.emplace("FIREBASE_PROJECT_ID", "p");
  env.emplace("FIREBASE_PROJECT_NUMBER", "42");
  return ProxyConfig::fromEnvironment([&](const std::string &name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

// Gives the ConfigError message, or an empty string when loading succeeds; a case that loads by
// mistake then fails its find check, since an empty string holds no variable name.
std::string failure(const Env &env) {
  try {
    load(env);
  } catch (const ConfigError &e) {
    return e.what();
  }
  return {};
}

// mkstemp creates a uniquely named file and writes the chosen name over the XXXXXX in place; the
// descriptor is closed at once and the content is written through a stream; the destructor removes
// the file when the test's scope ends.
struct TempFile {
  explicit TempFile(const std::string &content) {
    char name[] = "/tmp/orvel-proxy-secret-XXXXXX";
    int fd = mkstemp(name);
    close(fd);
    path = name;
    std::ofstream(path) << content;
  }
  ~TempFile() { std::remove(path.c_str()); }
  std::string path;
};

} // namespace

TEST(Config, DefaultsServeTheRealServices) {
  ProxyConfig c = load({});
  EXPECT_EQ(c.port, 8080);
  EXPECT_TRUE(c.appCheckRequired);
  EXPECT_FALSE(c.authEmulatorHost);
  EXPECT_EQ(c.anthropic.baseUrl.text(), "https://api.anthropic.com");
  EXPECT_EQ(c.fal.baseUrl.text(), "https://queue.fal.run");
  EXPECT_TRUE(c.anthropic.key.empty());
  EXPECT_EQ(c.idTokenKeysUrl, "https://www.googleapis.com/robot/v1/metadata/x509/securetoken@system.gserviceaccount.com");
  // Neither secret is set, so both are generated, and the check below requires the two generated
  // values to differ.
  EXPECT_TRUE(c.requestSecretGenerated);
  EXPECT_TRUE(c.accountCodeSecretGenerated);
  EXPECT_NE(c.accountCodeSecret, c.requestSecret);
  EXPECT_EQ(c.identityToolkitBaseUrl.text(), "https://identitytoolkit.googleapis.com");
  EXPECT_TRUE(c.serviceAccountKey.empty());
  EXPECT_NE(std::find(c.modelAllowList.begin(), c.modelAllowList.end(), "fal-ai/flux-pro/kontext"), c.modelAllowList.end());
  EXPECT_NE(std::find(c.modelAllowList.begin(), c.modelAllowList.end(), "claude-haiku-4-5-20251001"), c.modelAllowList.end());
  // The JSON limits have defaults of 1000 members, 100000 values and depth 256.
  EXPECT_EQ(c.json.maxMembers, 1000u);
  EXPECT_EQ(c.json.maxValues, 100000u);
  EXPECT_EQ(c.json.maxDepth, 256);
}

TEST(Config, ReadsEveryKindOfSetting) {
  TempFile key("sk-from-file\n");
  ProxyConfig c = load({{"PORT", "9000"},
                        {"APP_CHECK_POLICY", "optional"},
                        {"FIREBASE_AUTH_EMULATOR_HOST", "127.0.0.1:9099"},
                        {"OPENAI_API_KEY_FILE", key.path},
                        {"GEMINI_API_KEY", "  g-key  "},
                        {"OPENAI_BASE_URL", "http://127.0.0.1:4000/v/"},
                        {"MODEL_ALLOW_LIST", "gpt-5.4, sonar\nfal-ai/veo3.1"},
                        {"FAL_REQUEST_SECRET", "0123456789abcdef"},
                        {"JSON_MAX_MEMBERS", "50"},
                        {"JSON_MAX_VALUES", "2000"},
                        {"MAX_BODY_MIB", "8"}});
  // Each expectation below checks one form of input: a policy word, a host, a secret read from a
  // file, a padded value, a URL, a list and numbers.
  EXPECT_EQ(c.port, 9000);
  EXPECT_FALSE(c.appCheckRequired);
  EXPECT_EQ(c.authEmulatorHost.value_or(""), "127.0.0.1:9099");
  // The emulator serves the admin API under its own address.
  EXPECT_EQ(c.identityToolkitBaseUrl.text(), "http://127.0.0.1:9099/identitytoolkit.googleapis.com");
  // The file holds "sk-from-file\n"; the trailing newline is not part of the key.
  EXPECT_EQ(c.openai.key, "sk-from-file");
  // "  g-key  " is trimmed on both sides.
  EXPECT_EQ(c.gemini.key, "g-key");
  EXPECT_EQ(c.openai.baseUrl.text(), "http://127.0.0.1:4000/v");
  // Items are split on commas and on newlines, and the space after the comma is trimmed.
  EXPECT_EQ(c.modelAllowList, (std::vector<std::string>{"gpt-5.4", "sonar", "fal-ai/veo3.1"}));
  EXPECT_EQ(c.requestSecret, "0123456789abcdef");
  EXPECT_FALSE(c.requestSecretGenerated);
  EXPECT_EQ(c.json.maxMembers, 50u);
  EXPECT_EQ(c.json.maxValues, 2000u);
  // 8 MiB is 8 << 20, that is 8,388,608 bytes.
  EXPECT_EQ(c.maxBodyBytes, 8u << 20);
}

// Each case gives the variable its message must name; several carry the value "sk-secret-1", which
// must never appear in any message.
TEST(Config, BadSettingsNameTheVariableNeverTheValue) {
  TempFile empty("");
  struct Case {
    Env env;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{{"PORT", "80a"}}, "PORT"},
      {{{"PORT", "70000"}}, "PORT"},
      {{{"APP_CHECK_POLICY", "sometimes"}}, "APP_CHECK_POLICY"},
      {{{"ANTHROPIC_API_KEY", "sk-secret-1"}, {"ANTHROPIC_API_KEY_FILE", "/x"}}, "ANTHROPIC_API_KEY"},
      {{{"FAL_KEY_FILE", "/nonexistent/fal"}}, "FAL_KEY_FILE"},
      {{{"FAL_KEY_FILE", empty.path}}, "FAL_KEY_FILE"},
      {{{"OPENAI_BASE_URL", "ftp://example.com"}}, "OPENAI_BASE_URL"},
      {{{"GEMINI_BASE_URL", "https://user@example.com"}}, "GEMINI_BASE_URL"},
      {{{"FAL_REQUEST_SECRET", "short"}}, "FAL_REQUEST_SECRET"},
      {{{"ACCOUNT_CODE_SECRET", "short"}}, "ACCOUNT_CODE_SECRET"},
      {{{"SERVICE_ACCOUNT_KEY_FILE", empty.path}}, "SERVICE_ACCOUNT_KEY_FILE"},
      {{{"SERVICE_ACCOUNT_KEY", R"({"client_email":"a@b","private_key":"sk-secret-1","token_uri":"https://t/x"})"}},
       "SERVICE_ACCOUNT_KEY"},
      {{{"IDENTITY_TOOLKIT_BASE_URL", "ftp://example.com"}}, "IDENTITY_TOOLKIT_BASE_URL"},
      {{{"SMTP_URL", "smtp://mail.example.com"}, {"MAIL_FROM", "a@example.com"}}, "SMTP_URL"},
      {{{"SMTP_URL", "smtps://mail.example.com"}}, "MAIL_FROM"},
      {{{"JSON_MAX_MEMBERS", "0"}}, "JSON_MAX_MEMBERS"},
      {{{"JSON_MAX_VALUES", "many"}}, "JSON_MAX_VALUES"},
      {{{"MAX_BODY_MIB", "0"}}, "MAX_BODY_MIB"},
  };
  // Each case loads its own environment, and only the Firebase settings are added to it.
  for (const auto &c : cases) {
    std::string what = failure(c.env);
    EXPECT_NE(what.find(c.message), std::string::npos) << what;
    EXPECT_EQ(what.find("sk-secret-1"), std::string::npos);
  }
  // With no variable set at all, not even the Firebase ones that load adds, loading throws.
  EXPECT_THROW(ProxyConfig::fromEnvironment([](const std::string &) { return std::optional<std::string>(); }), ConfigError);
}

TEST(Config, TheSharedStoreComesFromItsAddressAndAPasswordFile) {
  // With no SHARED_STORE_URL set, there is no shared store.
  EXPECT_FALSE(load({}).sharedStore) << "unset: in memory";
  TempFile password("store-secret-7\n");
  // The URL's path "/2" selects the database, and the password file's trailing newline is dropped.
  ProxyConfig c = load({{"SHARED_STORE_URL", "redis://10.0.0.5:6380/2"},
                        {"SHARED_STORE_PASSWORD_FILE", password.path},
                        {"SHARED_STORE_TIMEOUT_MS", "100"}});
  ASSERT_TRUE(c.sharedStore);
  EXPECT_EQ(c.sharedStore->host, "10.0.0.5");
  EXPECT_EQ(c.sharedStore->port, 6380);
  EXPECT_EQ(c.sharedStore->database, 2u);
  EXPECT_EQ(c.sharedStore->password, "store-secret-7");
  EXPECT_EQ(c.sharedStore->callTimeout, std::chrono::milliseconds(100));
  // An unset timeout defaults to 250 ms.
  EXPECT_EQ(load({{"SHARED_STORE_URL", "redis://10.0.0.5"}}).sharedStore->callTimeout, std::chrono::milliseconds(250));

  // Refused with the variable named, never the value.
  const std::string inAddress = failure({{"SHARED_STORE_URL", "redis://:hunter22@10.0.0.5/0"}});
  EXPECT_NE(inAddress.find("SHARED_STORE_URL"), std::string::npos) << inAddress;
  EXPECT_EQ(inAddress.find("hunter22"), std::string::npos) << inAddress;
  // A password file without a URL is refused, and the error names SHARED_STORE_URL.
  EXPECT_NE(failure({{"SHARED_STORE_PASSWORD_FILE", password.path}}).find("SHARED_STORE_URL"), std::string::npos);
  EXPECT_NE(failure({{"SHARED_STORE_URL", "redis://h"}, {"SHARED_STORE_TIMEOUT_MS", "0"}}).find("SHARED_STORE_TIMEOUT_MS"),
            std::string::npos);
  // A bound of zero paid accounts per address is refused like the other zero values.
  EXPECT_NE(failure({{"PAID_ACCOUNTS_PER_ADDRESS_PER_HOUR", "0"}}).find("PAID_ACCOUNTS_PER_ADDRESS_PER_HOUR"), std::string::npos);
}
