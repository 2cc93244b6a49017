#pragma once
// How Remote Config fetches: the limit on one fetch and how long a fetched
// template is reused before the backend is asked again.
#include <chrono>

namespace orvel {

struct RemoteConfigSettings {
  std::chrono::milliseconds fetchTimeout{60'000};
  std::chrono::seconds minimumFetchInterval{12 * 60 * 60};
  friend bool operator==(const RemoteConfigSettings &, const RemoteConfigSettings &) = default;
};

} // namespace orvel
