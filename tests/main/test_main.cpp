// Test entry: a Qt application object around GoogleTest, so coroutine tests
// can run the event loop (support/async_helpers.h).
#include <gtest/gtest.h>

#ifdef ORVEL_TEST_GUI
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

namespace {
// A run that passed but skipped a test ends with this, which ctest shows as
// a skip (SKIP_RETURN_CODE in orvel_add_gtest); a failure still ends with 1.
constexpr int kSkippedExitCode = 77;
} // namespace

int main(int argc, char **argv) {
#ifdef ORVEL_TEST_GUI
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
  TestApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int failed = RUN_ALL_TESTS();
  if (failed == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0) return kSkippedExitCode;
  return failed;
}
