// How often a verification code may be mailed, to one user or to one
// address: at most kMaxSends within kWindow, and after each send a wait that
// doubles, from kFirstWait. The account record keeps a user's sends, so any
// instance sees them; SendLimiter keeps sends per key in this instance's
// memory (addresses, and users between the read and the write of their
// record).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "incremental_sweep.h"

namespace orvel::proxy {

struct SendLimit {
  static constexpr long long kWindow = 60 * 60; // seconds
  static constexpr long long kFirstWait = 60;
  static constexpr int kMaxSends = 5;

  // The send times of `times` that still count at `now`, oldest first.
  static std::vector<long long> recent(std::vector<long long> times, long long now);
  // Seconds from `now` until one more send is allowed after `recent` sends;
  // 0 when it is allowed now.
  static long long wait(const std::vector<long long> &recent, long long now);
};

// "Too many requests. Try again in N minutes." for a wait in seconds.
std::string tryAgainMessage(long long waitSeconds);

// A plain cap: at most `max` sends within `window` seconds (at most
// SendLimit::kWindow) under `key`, such as all mail of this instance or the
// mail asked for from one network address.
struct SendCap {
  std::string key;
  int max;
  long long window;
};

class SendLimiter {
public:
  // 0 after counting a send at `now` under every key and cap; otherwise the
  // seconds until all of them allow one, and nothing is counted. `keys`
  // follow SendLimit.
  long long claim(const std::vector<std::string> &keys, long long now) { return claim(keys, {}, now); }
  long long claim(const std::vector<std::string> &keys, const std::vector<SendCap> &caps, long long now);
  // What claim would answer, counting nothing: a send refused here costs no
  // look-up of the account.
  long long wait(const std::vector<std::string> &keys, const std::vector<SendCap> &caps, long long now);

  // Erases keys whose sends have all left the window by `now`.
  SweepStep prune(std::size_t batch, long long now);
  std::size_t entries() const;

private:
  long long waitLocked(const std::vector<std::string> &keys, const std::vector<SendCap> &caps, long long now);

  mutable std::mutex _mutex;
  std::map<std::string, std::vector<long long>> _sends;
  IncrementalSweep _sweep;
};

} // namespace orvel::proxy
