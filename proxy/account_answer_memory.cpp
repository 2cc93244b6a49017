/*
 * A per-user memory behind one mutex. Each entry holds a send refusal, a check refusal and a kept
 * export, each with an end time in seconds. Reads return nothing once `now` reaches the end time.
 * prune() has the incremental sweep erase, one batch at a time, entries whose end times have all
 * passed.
 */
#include "account_answer_memory.h"

#include <algorithm>

#include "send_limit.h"

namespace orvel::proxy {

std::optional<nlohmann::ordered_json> AccountAnswerMemory::refusal(Function f, const std::string &uid, long long now) const {
  std::lock_guard lock(_mutex);
  auto it = _entries.find(uid);
  if (it == _entries.end()) return std::nullopt;
  // Send and check refusals are kept apart, so refusing one leaves the other open.
  const Refusal &r = f == Function::send ? it->second.send : it->second.check;
  if (now >= r.until) return std::nullopt;
  // With until 1000, now 700 and no stored message, the error is tryAgainMessage(300).
  return nlohmann::ordered_json{{"success", false}, {"error", r.message.empty() ? tryAgainMessage(r.until - now) : r.message}};
}

std::optional<nlohmann::ordered_json> AccountAnswerMemory::exported(const std::string &uid, long long now) const {
  std::lock_guard lock(_mutex);
  auto it = _entries.find(uid);
  if (it == _entries.end() || now >= it->second.exportedUntil) return std::nullopt;
  // The answer is kept as text and parsed again on each read, so every caller gets a tree of its
  // own.
  return nlohmann::ordered_json::parse(it->second.exported);
}

void AccountAnswerMemory::refuse(Function f, const std::string &uid, long long until, std::string message) {
  std::lock_guard lock(_mutex);
  // operator[] makes a new entry with zero end times, so its other answers already count as ended.
  Entry &e = _entries[uid];
  Refusal &r = f == Function::send ? e.send : e.check;
  r.until = until;
  r.message = std::move(message);
}

void AccountAnswerMemory::keepExport(const std::string &uid, const nlohmann::ordered_json &answer, long long until) {
  std::lock_guard lock(_mutex);
  Entry &e = _entries[uid];
  e.exported = answer.dump();
  e.exportedUntil = until;
}

void AccountAnswerMemory::forget(const std::string &uid) {
  std::lock_guard lock(_mutex);
  _entries.erase(uid);
}

SweepStep AccountAnswerMemory::prune(std::size_t batch, long long now) {
  std::lock_guard lock(_mutex);
  return _sweep.step(_entries, batch, [now](const Entry &e) {
    // An entry stays while any one of its three answers is still in force.
    return now >= std::max({e.send.until, e.check.until, e.exportedUntil});
  });
}

std::size_t AccountAnswerMemory::entries() const {
  std::lock_guard lock(_mutex);
  return _entries.size();
}

} // namespace orvel::proxy
