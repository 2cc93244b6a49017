#pragma once
// Why a write to the secure store failed: the store's whole error (for the
// log), and why in the system's own words, without the files or keys
// involved ("No space left on device"). Both empty: the store refused the
// write without saying why.
#include <QString>

namespace orvel {

struct WriteFailure {
  QString text;
  QString cause;
};

} // namespace orvel
