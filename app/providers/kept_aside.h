#pragma once
// A stored record kept aside this run, unchanged, under a key of its own:
// which record it was and how much of it did not read. The words the user
// reads are the shell's (shell/kept_aside_notice.h).
#include <QString>

namespace orvel {

struct KeptAside {
  // Part: only some of it did not read. Lost: it can never be read (its
  // file damaged or gone); what is left of it was kept.
  enum class What {
    History,
    HistoryPart,
    HistoryLost,
    Unsaved,
    UnsavedPart,
    UnsavedLost,
    Recent,
    RecentLost,
    RunIndex,
    RunIndexLost
  };

  QString key;
  What what;
};

} // namespace orvel
