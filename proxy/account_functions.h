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
#include "account_answer_memory.h"
#include "account_call_limiter.h"
#include "account_status_cache.h"
#include "clock.h"
#include "code_mailer.h"
#include "net.h"
#include "send_limit.h"
#include "shared_account_state.h"
#include "state_pruner.h"
#include "verification_code.h"

namespace orvel::proxy {

// Caps on all verification mail of one instance, on top of the limits per
// user and per address.
struct MailCaps {
  int perMinute = 30;
  int perClientPerHour = 10;
};

// Bounds on the calls themselves, each of which may cost the account
// service a look-up, and how long an answer that cannot change is kept.
struct AccountCallBounds {
  unsigned perUserPerMinute = 20;
  unsigned perClientPerMinute = 120;
  std::chrono::seconds answerTtl{60};
};

class AccountFunctions {
public:
  static constexpr std::chrono::seconds kCodeLifetime{15 * 60};
  static constexpr int kMaxFailedAttempts = 5;
  // Failed attempts count from the first of them for this long, across new
  // codes; a user who reaches the limit waits out the rest of it.
  static constexpr std::chrono::seconds kFailureWindow{60 * 60};

  // `mailer` may be null: codes cannot be sent then. `statuses` (may be
  // null) hears of deleted accounts. With `shared` (may be null), the send
  // limits, the count of wrong codes, the check guard and deletions are the
  // shared store's; without it, this instance's.
  AccountFunctions(AccountAdmin &admin, const VerificationCode &codes, CodeMailer *mailer, const Clock &clock, MailCaps caps = {},
                   AccountStatusCache *statuses = nullptr, AccountCallBounds bounds = {}, SharedAccountState *shared = nullptr)
      : _admin(admin), _codes(codes), _mailer(mailer), _clock(clock), _caps(caps), _statuses(statuses),
        _answerTtl(bounds.answerTtl.count()), _calls(clock, bounds.perUserPerMinute, bounds.perClientPerMinute), _shared(shared) {
  }

  static bool isFunction(std::string_view name);

  // Gives the per-user tables to `pruner`.
  void prunedBy(StatePruner &pruner);
  // Entries of those tables together.
  std::size_t entries() const { return _calls.entries() + _sends.entries() + _answers.entries(); }

  // The function's result ({"success": ...} and more). Throws ProxyError for
  // failures of the call itself (unknown function, account service down),
  // RateLimited past the bounds on calls.
  // `clientAddress` keys the per-client mail cap (client_address.h).
  Task<nlohmann::ordered_json> call(const std::string &name, const Caller &caller, const nlohmann::json &data,
                                    const std::string &clientAddress = {});

private:
  Task<nlohmann::ordered_json> sendCode(const std::string &uid, const nlohmann::json &data, const std::string &clientAddress);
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
  long long _answerTtl;
  AccountCallLimiter _calls;
  AccountAnswerMemory _answers;
  SharedAccountState *_shared;

  // Users with a check in progress in this process: the count of failed
  // attempts is read, then written, so parallel guesses would each see the
  // old count. Guesses spread over instances are not serialised by it.
  std::mutex _mutex;
  std::set<std::string> _checking;
  // Sends per address and per user in this process, and the caps.
  SendLimiter _sends;
};

} // namespace orvel::proxy
