// Answers of the account functions that cannot change for a while, kept per
// user so that asking again costs the account service nothing: a refused
// send or code check stands until its wait is over (more sends elsewhere
// only lengthen it), and an export is kept for the account-status time.
// Any change this instance makes to the user's record drops what is kept.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "incremental_sweep.h"

namespace orvel::proxy {

class AccountAnswerMemory {
public:
  enum class Function { send, check };

  // What was kept for `uid` at `now` (seconds since the epoch), if anything.
  std::optional<nlohmann::ordered_json> refusal(Function f, const std::string &uid, long long now) const;
  std::optional<nlohmann::ordered_json> exported(const std::string &uid, long long now) const;

  // A refusal of `f` that holds until `until`; `message` empty: "Try again
  // in N minutes" for the time left.
  void refuse(Function f, const std::string &uid, long long until, std::string message = {});
  void keepExport(const std::string &uid, const nlohmann::ordered_json &answer, long long until);
  void forget(const std::string &uid);

  // Erases entries whose every answer has ended by `now`.
  SweepStep prune(std::size_t batch, long long now);
  std::size_t entries() const;

private:
  struct Refusal {
    long long until = 0;
    std::string message;
  };
  struct Entry {
    Refusal send, check;
    long long exportedUntil = 0;
    std::string exported; // as text: a fifth of the tree's size
  };

  mutable std::mutex _mutex;
  std::map<std::string, Entry> _entries;
  IncrementalSweep _sweep;
};

} // namespace orvel::proxy
