/*
 * Dispatches the four account functions for the caller's uid, each behind the per-user and
 * per-client call limiter, and keeps their state in the account record's custom attributes through
 * the admin API. Sending a code passes cheaper refusals first: a kept refusal, then the send
 * counts (the shared store's when there is one, otherwise this instance's), then the record's
 * lockout and per-user send history, and only then claims a send, writes the pending address and
 * mails the code. Checking a code runs under a per-user guard, so the count of wrong codes is read
 * and written by one check at a time. Each write of a record drops that user's kept answers.
 */
#include "account_functions.h"

#include <cctype>
#include <ctime>

#include <openssl/rand.h>

#include "email_address.h"
#include "email_link_state.h"
#include "proxy_error.h"

namespace orvel::proxy {

namespace {

using Json = nlohmann::ordered_json;

// Every function answers in this shape; refusals are answers, not thrown errors.
Json succeeded() { return Json{{"success", true}}; }
Json failed(const std::string &message) { return Json{{"success", false}, {"error", message}}; }

// Bytes pass through unsigned char because std::tolower is undefined for negative values; the
// lowered address lets "A@x" and "a@x" share one send count.
std::string lowerCase(std::string s) {
  for (auto &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Missing fields, non-string fields and non-object data all read as empty text.
std::string text(const nlohmann::json &data, const char *name) {
  if (!data.is_object()) return {};
  auto it = data.find(name);
  return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A code is exactly eight decimal digits, so "1234567" or "1234567a" fail before any look-up.
bool isCodeForm(const std::string &code) {
  if (code.size() != 8) return false;
  for (unsigned char c : code)
    if (!std::isdigit(c)) return false;
  return true;
}

// Milliseconds since the epoch as UTC ISO 8601 with milliseconds: 1000500 gives
// 1970-01-01T00:16:40.500Z.
std::string isoTime(long long millis) {
  std::time_t secs = static_cast<std::time_t>(millis / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec, static_cast<int>(millis % 1000));
  return buf;
}

// The record's times are milliseconds as text.
std::optional<std::string> recordTime(const nlohmann::json &record, const char *name) {
  auto it = record.find(name);
  if (it == record.end()) return std::nullopt;
  long long ms = 0;
  // Text must parse completely as a base-10 integer ("12x" and "" give no time); an integer is
  // taken as is; any other type gives none.
  if (it->is_string()) {
    const std::string digits = it->get<std::string>();
    char *end = nullptr;
    ms = std::strtoll(digits.c_str(), &end, 10);
    if (digits.empty() || *end != '\0') return std::nullopt;
  } else if (it->is_number_integer()) {
    ms = it->get<long long>();
  } else {
    return std::nullopt;
  }
  return isoTime(ms);
}

std::string attributesOf(const nlohmann::json &record) { return text(record, "customAttributes"); }

// Sixteen random bytes as 32 lowercase hex characters, high nibble first; the same token goes to
// lockCheck and unlockCheck to name this check's hold.
std::string randomToken() {
  unsigned char bytes[16];
  RAND_bytes(bytes, sizeof bytes);
  std::string token;
  for (unsigned char b : bytes) token += "0123456789abcdef"[b >> 4], token += "0123456789abcdef"[b & 15];
  return token;
}

} // namespace

bool AccountFunctions::isFunction(std::string_view name) {
  return name == "sendEmailVerificationCode" || name == "verifyEmailCode" || name == "deleteUserData" || name == "exportUserData";
}

// Whole seconds since the epoch, the unit that every time in the record is compared in.
long long AccountFunctions::now() const {
  return std::chrono::duration_cast<std::chrono::seconds>(_clock.now().time_since_epoch()).count();
}

// Each table is swept in batches by its own step; the send and answer tables take the current
// second to judge what has expired.
void AccountFunctions::prunedBy(StatePruner &pruner) {
  pruner.add([this](std::size_t batch) { return _calls.prune(batch); });
  pruner.add([this](std::size_t batch) { return _sends.prune(batch, now()); });
  pruner.add([this](std::size_t batch) { return _answers.prune(batch, now()); });
}

Task<nlohmann::ordered_json> AccountFunctions::call(const std::string &name, const Caller &caller, const nlohmann::json &data,
                                                    const std::string &clientAddress) {
  // Unknown names are refused before the limiter, so they count against no bound.
  if (!isFunction(name)) throw ProxyError::notFound("no such function");
  // Throws RateLimited past either bound, and then counts nothing.
  _calls.admit(caller.uid, clientAddress);
  // Any user id in the data is the client's claim and is not read.
  if (name == "sendEmailVerificationCode") co_return co_await sendCode(caller.uid, data, clientAddress);
  if (name == "verifyEmailCode") co_return co_await verifyCode(caller.uid, data);
  if (name == "deleteUserData") co_return co_await deleteData(caller.uid);
  co_return co_await exportData(caller.uid);
}

// A missing record is thrown as not found rather than answered as a failure.
Task<nlohmann::json> AccountFunctions::record(const std::string &uid) {
  auto found = co_await _admin.lookup(uid);
  if (!found) throw ProxyError::notFound("no account record for this user");
  co_return *found;
}

Task<nlohmann::ordered_json> AccountFunctions::sendCode(const std::string &uid, const nlohmann::json &data,
                                                        const std::string &clientAddress) {
  const std::string email = text(data, "email");
  // A malformed address costs no look-up.
  if (!isValidEmailAddress(email)) co_return failed("Invalid email format");
  // Checked before any counting, so a server without mail spends no sends.
  if (!_mailer) co_return failed("Email delivery is not available on this server");
  const long long t = now();
  // A refusal that stands, or one this instance's counts give, costs no look-up.
  if (auto kept = _answers.refusal(AccountAnswerMemory::Function::send, uid, t)) co_return *kept;
  // The record holds the user's sends for every instance; this instance's
  // count (or, with one, the shared store's) also holds the address's, and
  // the user's until the record is written, and bounds all mail and the
  // mail asked for from one client.
  const std::vector<std::string> keys = {"user\n" + uid, "address\n" + lowerCase(email)};
  // The instance-wide cap of perMinute sends in 60 seconds; a known client adds its hourly cap.
  std::vector<SendCap> caps = {{"all", _caps.perMinute, 60}};
  if (!clientAddress.empty()) caps.push_back({"client\n" + clientAddress, _caps.perClientPerHour, 60 * 60});
  // This first pass only asks for a wait (false here, as _sends.wait does locally), so a send the
  // record refuses below leaves the counts untouched.
  const long long counted =
      _shared ? co_await _shared->claimSend(uid, kMaxFailedAttempts, keys, caps, false) : _sends.wait(keys, caps, t);
  if (counted > 0) co_return failed(tryAgainMessage(counted));

  const auto user = co_await record(uid);
  auto state = EmailLinkState::fromAttributes(attributesOf(user));
  // A linked address is final; the refusal is kept for the answer ttl so that repeats cost no
  // look-up.
  if (state.linkedEmail) {
    const char *linked = "Email is already linked and cannot be changed";
    _answers.refuse(AccountAnswerMemory::Function::send, uid, t + _answerTtl, linked);
    co_return failed(linked);
  }
  // Failed attempts outlive a new code until their window has passed.
  const long long window = kFailureWindow.count();
  // With failures since second 1000 and a 3600-second window, the count is cleared at second 4600
  // and still stands at 4599.
  if (state.failedAttempts > 0 && t - state.failuresSince >= window) state.failedAttempts = 0;
  if (state.failedAttempts >= kMaxFailedAttempts) {
    // The refusal is kept until the failure window ends: failures since 1000 and now 2000 give
    // 1000 + 3600 - 2000 = 2600 seconds to wait.
    _answers.refuse(AccountAnswerMemory::Function::send, uid, state.failuresSince + window);
    co_return failed(tryAgainMessage(state.failuresSince + window - t));
  }
  state.sends = SendLimit::recent(std::move(state.sends), t);
  if (const long long wait = SendLimit::wait(state.sends, t); wait > 0) {
    // Sends elsewhere can only lengthen the wait.
    _answers.refuse(AccountAnswerMemory::Function::send, uid, t + wait);
    co_return failed(tryAgainMessage(wait));
  }
  // The send is claimed only now that the record allows it; sends counted elsewhere in between can
  // still refuse it here.
  const long long wait =
      _shared ? co_await _shared->claimSend(uid, kMaxFailedAttempts, keys, caps, true) : _sends.claim(keys, caps, t);
  if (wait > 0) co_return failed(tryAgainMessage(wait));

  // A new code replaces the last one.
  state.pendingEmail = email;
  // issuedAt goes into the code through _codes.make and back through matches, and starts the
  // code's lifetime.
  state.issuedAt = t;
  state.sends.push_back(t);
  // The record is written before the mail goes out, so a failed delivery still counts as a send
  // and still replaces the old code.
  co_await _admin.setCustomAttributes(uid, state.mergedInto(attributesOf(user)));
  // The kept answers of this user no longer hold once its record has changed.
  _answers.forget(uid);
  if (!co_await _mailer->deliver(email, _codes.make(uid, email, state.issuedAt)))
    co_return failed("Failed to send verification code");
  co_return succeeded();
}

Task<nlohmann::ordered_json> AccountFunctions::verifyCode(const std::string &uid, const nlohmann::json &data) {
  const std::string email = text(data, "email");
  const std::string code = text(data, "code");
  const Json busy = failed("Another verification is in progress. Please try again.");
  // The guard lets one check of a user run at a time: the count of wrong
  // codes in the record is read, then written.
  const std::string token = _shared ? randomToken() : std::string();
  // With a shared store the guard is the store's, held under a fresh token; otherwise it is this
  // process's set.
  if (_shared) {
    if (!co_await _shared->lockCheck(uid, token)) co_return busy;
  } else {
    std::lock_guard lock(_mutex);
    // insert fails when the uid is already present, so a second parallel check gets the busy
    // answer.
    if (!_checking.insert(uid).second) co_return busy;
  }
  // The guard must be released whatever checkCode does, so its exception is held and rethrown only
  // after release.
  std::exception_ptr failure;
  Json answer;
  try {
    answer = co_await checkCode(uid, email, code);
  } catch (...) {
    failure = std::current_exception();
  }
  if (_shared) {
    try {
      co_await _shared->unlockCheck(uid, token);
    } catch (const std::exception &) {
      // Its time-out frees it.
    }
  } else {
    std::lock_guard lock(_mutex);
    _checking.erase(uid);
  }
  if (failure) std::rethrow_exception(failure);
  co_return answer;
}

Task<nlohmann::ordered_json> AccountFunctions::checkCode(const std::string &uid, const std::string &email,
                                                         const std::string &code) {
  if (!isValidEmailAddress(email)) co_return failed("Invalid email format");
  if (!isCodeForm(code)) co_return failed("Invalid verification code format");
  // A kept check refusal, such as a lockout, answers without a look-up.
  if (auto kept = _answers.refusal(AccountAnswerMemory::Function::check, uid, now())) co_return *kept;
  const auto user = co_await record(uid);
  auto state = EmailLinkState::fromAttributes(attributesOf(user));
  if (state.linkedEmail) co_return failed("Email is already linked and cannot be changed");
  // Only the address the last code was sent to can be verified.
  if (!state.pendingEmail || *state.pendingEmail != email) co_return failed("Email does not match pending verification");
  // Locked out: no code is checked, nor sent, until the failures' hour is over.
  auto lockOut = [&] {
    const long long until = state.failuresSince + kFailureWindow.count();
    const char *locked = "Too many failed attempts. Please request a new code.";
    _answers.refuse(AccountAnswerMemory::Function::check, uid, until, locked);
    _answers.refuse(AccountAnswerMemory::Function::send, uid, until);
    return failed(locked);
  };
  if (state.failedAttempts >= kMaxFailedAttempts) co_return lockOut();
  // Expired at 15 minutes: issued at 1000 and checked at 1900 fails. A code issued after the
  // current time also counts as expired.
  if (now() - state.issuedAt >= kCodeLifetime.count() || now() < state.issuedAt)
    co_return failed("Verification code has expired. Please request a new code.");

  // Across instances the store counts each comparison before it is made, so
  // parallel guesses compare no more codes than the bound in all.
  if (_shared && !co_await _shared->claimComparison(uid, kMaxFailedAttempts, kFailureWindow)) co_return lockOut();
  if (!_codes.matches(code, uid, email, state.issuedAt)) {
    // The postfix increment lets only the first wrong code start the failure window; later ones
    // keep its start.
    if (state.failedAttempts++ == 0) state.failuresSince = now();
    co_await _admin.setCustomAttributes(uid, state.mergedInto(attributesOf(user)));
    _answers.forget(uid);
    // The wrong code that reaches the bound locks out at once, not at the next try.
    if (state.failedAttempts >= kMaxFailedAttempts) co_return lockOut();
    co_return failed("Invalid verification code");
  }
  state.linkedEmail = email;
  state.linkedAt = now();
  state.pendingEmail.reset();
  state.failedAttempts = 0;
  // Linking clears the pending code, the failures and the send history.
  state.sends.clear();
  co_await _admin.setCustomAttributes(uid, state.mergedInto(attributesOf(user)));
  _answers.forget(uid);
  if (_shared) co_await _shared->clearComparisons(uid);
  co_return succeeded();
}

Task<nlohmann::ordered_json> AccountFunctions::deleteData(const std::string &uid) {
  // Gone already counts as deleted: a retry after a lost answer succeeds.
  co_await _admin.remove(uid);
  _answers.forget(uid);
  // Every instance refuses its tokens at once.
  if (_shared) co_await _shared->markDeleted(uid);
  // Its tokens stay valid for up to an hour; the paid routes refuse them now.
  if (_statuses) _statuses->forget(uid);
  co_return succeeded();
}

Task<nlohmann::ordered_json> AccountFunctions::exportData(const std::string &uid) {
  const long long t = now();
  // A kept export of this user within the answer ttl is returned as is.
  if (auto kept = _answers.exported(uid, t)) co_return *kept;
  const auto user = co_await record(uid);
  const auto state = EmailLinkState::fromAttributes(attributesOf(user));
  Json out;
  out["uid"] = uid;
  // The record's lastLoginAt is exported as lastSignInAt; missing or unreadable times are left
  // out.
  if (auto t = recordTime(user, "createdAt")) out["createdAt"] = *t;
  if (auto t = recordTime(user, "lastLoginAt")) out["lastSignInAt"] = *t;
  // Empty text fields are omitted.
  for (const char *name : {"email", "displayName", "phoneNumber", "photoUrl"})
    if (auto v = text(user, name); !v.empty()) out[name] = v;
  if (auto v = user.find("emailVerified"); v != user.end() && v->is_boolean()) out["emailVerified"] = *v;
  auto providers = Json::array();
  if (auto list = user.find("providerUserInfo"); list != user.end() && list->is_array())
    for (const auto &p : *list)
      if (auto id = text(p, "providerId"); !id.empty()) providers.push_back(id);
  out["signInProviders"] = providers;
  // linkedEmail is always present, and null when no address is linked.
  out["linkedEmail"] = state.linkedEmail ? Json(*state.linkedEmail) : Json(nullptr);
  // The record's times are seconds and isoTime takes milliseconds.
  if (state.linkedEmail) out["emailLinkedAt"] = isoTime(state.linkedAt * 1000);
  if (state.pendingEmail) {
    out["pendingEmail"] = *state.pendingEmail;
    out["codeSentAt"] = isoTime(state.issuedAt * 1000);
  }
  Json answer = succeeded();
  answer["data"] = out;
  // A ttl of zero keeps no export.
  if (_answerTtl > 0) _answers.keepExport(uid, answer, t + _answerTtl);
  co_return answer;
}

} // namespace orvel::proxy
