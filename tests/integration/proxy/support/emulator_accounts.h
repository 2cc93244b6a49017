// Accounts in the real Auth emulator (FIREBASE_AUTH_EMULATOR_HOST): new
// anonymous users with their ID tokens, and their records as the admin API
// shows them.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace orvel::proxy::test {

inline constexpr const char *kEmulatorProject = "demo-orvel";

struct EmulatorUser {
  std::string uid;
  std::string idToken;
};

class EmulatorAccounts {
public:
  // nullopt when no emulator is configured.
  static std::optional<EmulatorAccounts> fromEnvironment();

  const std::string &host() const { return _host; }
  EmulatorUser signUp() const;
  std::optional<nlohmann::json> lookup(const std::string &uid) const;
  // Through the admin API, as the console or another service would.
  void disable(const std::string &uid) const;
  void remove(const std::string &uid) const;

private:
  nlohmann::json post(const std::string &target, const nlohmann::json &body, bool admin) const;
  std::string _host;
  std::string _port;
};

} // namespace orvel::proxy::test
