// The callable account functions: "sendEmailVerificationCode",
// "verifyEmailCode", "deleteUserData" and "exportUserData". The user is the
// caller of the verified ID token, never a user id in the data. Their state
// lives in the user's account record, so any instance can answer.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "access_check.h"
#include "account_admin.h"
#include "account_status_cache.h"
#include "clock.h"
#include "code_mailer.h"
#include "net.h"
#include "send_limit.h"
#include "verification_code.h"

namespace orvel::proxy {

// Caps on all verification mail of one instance, on top of the limits per
// user and per address.
struct MailCaps {
  int perMinute = 30;
  int perClientPerHour = 10;
};

class AccountFunctions {
public:
  static constexpr std::chrono::seconds kCodeLifetime{15 * 60};
  static constexpr int kMaxFailedAttempts = 5;
  // Failed attempts count from the first of them for this long, across new
  // codes; a user who reaches the limit waits out the rest of it.
  static constexpr std::chrono::seconds kFailureWindow{60 * 60};

  // `mailer` may be null: codes cannot be sent then. `statuses` (may be
  // null) hears of deleted accounts.
  AccountFunctions(AccountAdmin &admin, const VerificationCode &codes, CodeMailer *mailer, const Clock &clock,
                   MailCaps caps = {}, AccountStatusCache *statuses = nullptr)
      : _admin(admin), _codes(codes), _mailer(mailer), _clock(clock), _caps(caps), _statuses(statuses) {}

  static bool isFunction(std::string_view name);

  // The function's result ({"success": ...} and more). Throws ProxyError for
  // failures of the call itself (unknown function, account service down).
  // `clientAddress` keys the per-client mail cap (client_address.h).
  Task<nlohmann::ordered_json> call(const std::string &name, const Caller &caller, const nlohmann::json &data,
                                    const std::string &clientAddress = {});

private:
  Task<nlohmann::ordered_json> sendCode(const std::string &uid, const nlohmann::json &data,
                                        const std::string &clientAddress);
  Task<nlohmann::ordered_json> verifyCode(const std::string &uid, const nlohmann::json &data);
  Task<nlohmann::ordered_json> deleteData(const std::string &uid);
  Task<nlohmann::ordered_json> exportData(const std::string &uid);
  Task<nlohmann::ordered_json> checkCode(const std::string &uid, const std::string &email, const std::string &code);
  Task<nlohmann::json> record(const std::string &uid);
  long long now() const;

  AccountAdmin &_admin;
  const VerificationCode &_codes;
  CodeMailer *_mailer;
  const Clock &_clock;
  MailCaps _caps;
  AccountStatusCache *_statuses;

  // Users with a check in progress in this process: the count of failed
  // attempts is read, then written, so parallel guesses would each see the
  // old count. Guesses spread over instances are not serialised by it.
  std::mutex _mutex;
  std::set<std::string> _checking;
  // Sends per address and per user in this process, and the caps.
  SendLimiter _sends;
};

}  // namespace orvel::proxy
