#pragma once
// What a read of one of the history's records gives, the same for each:
// a value; a final absence; unreadable (kept aside unchanged under a key of
// its own, and what did read of it, if anything, in value); or failed (it may
// read later: retried, and never written over meanwhile). A keep-aside that
// fails makes the read failed, so nothing replaces a record not yet kept.
#include "providers/kept_aside.h"

#include <functional>
#include <vector>

namespace orvel {

// False once what asked for a read no longer wants it (the store forgot or
// cleared its history): the read stops before it writes anything more.
using StillWanted = std::function<bool()>;

template <class T> struct RecordRead {
  enum class Kind { Value, Absent, Unreadable, Failed };

  Kind kind = Kind::Absent;
  T value{};
  std::vector<KeptAside> keptAside;

  static RecordRead of(T v) { return {Kind::Value, std::move(v), {}}; }
  static RecordRead absent() { return {}; }
  static RecordRead failed() { return {Kind::Failed, T{}, {}}; }
  static RecordRead unreadable(KeptAside aside, T partly = T{}) {
    return {Kind::Unreadable, std::move(partly), {std::move(aside)}};
  }

  bool isFailed() const { return kind == Kind::Failed; }
};

} // namespace orvel
