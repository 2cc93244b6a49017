#pragma once
// A test that needs a real component (the keyring daemon on a session bus,
// the Auth emulator, a display) skips when it is missing, so a partial run
// on a developer's machine still says what it could check. Under
// ORVEL_REQUIRE_COMPONENTS=1 (scripts/test sets it, and CI runs
// scripts/test) the same test fails instead: there every component is
// brought up by the suite, so a missing one is a broken run, never a pass.
//
// Use it as GTEST_SKIP():
//   if (host.isEmpty()) ORVEL_SKIP_WITHOUT_COMPONENT() << "FIREBASE_AUTH_EMULATOR_HOST is not set";
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace orvel::test {

inline bool componentsRequired() {
  const char *value = std::getenv("ORVEL_REQUIRE_COMPONENTS");
  return value && std::strcmp(value, "1") == 0;
}

} // namespace orvel::test

#define ORVEL_SKIP_WITHOUT_COMPONENT()                                                                                           \
  return GTEST_MESSAGE_(                                                                                                         \
      ::orvel::test::componentsRequired() ? "A component this test needs is missing, and ORVEL_REQUIRE_COMPONENTS=1 requires it" \
                                          : "Skipped",                                                                           \
      ::orvel::test::componentsRequired() ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip)
