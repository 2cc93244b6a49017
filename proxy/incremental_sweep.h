// Erases finished entries of an ordered map a batch at a time, resuming
// where the last batch stopped, so that a prune of many users never holds
// the map's lock for long. A pass visits every entry once.
#pragma once

#include <cstddef>
#include <string>

namespace orvel::proxy {

struct SweepStep {
  std::size_t erased = 0;
  bool passEnded = false;
};

class IncrementalSweep {
public:
  // Visits up to `batch` entries of `map` (keyed by std::string) from the
  // cursor on and erases those for which `finished(value)` holds.
  template <class Map, class Finished> SweepStep step(Map &map, std::size_t batch, Finished finished) {
    SweepStep result;
    auto it = map.lower_bound(_cursor);
    for (std::size_t n = 0; n < batch && it != map.end(); ++n) {
      if (finished(it->second)) {
        it = map.erase(it);
        ++result.erased;
      } else {
        ++it;
      }
    }
    if (it == map.end()) {
      _cursor.clear();
      result.passEnded = true;
    } else {
      _cursor = it->first;
    }
    return result;
  }

private:
  std::string _cursor;
};

} // namespace orvel::proxy
