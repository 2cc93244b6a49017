// App's launch-at-login client over the in-process messenger, with a fake
// host end that records what reaches it.
#include "platform/channels/in_process_messenger.h"
#include "platform/host_channels/launch_at_login_client.h"
#include "platform/host_channels/launch_at_login_exception.h"
#include "support/async_helpers.h"

#include <gtest/gtest.h>

#include <optional>

namespace orvel {
namespace {

// A fake host end on the launch_at_startup channel. It keeps a bool as the login state and records
// each call. It can also answer either method with a canned response in place of the real one.
class LaunchAtLoginClientTest : public ::testing::Test {
protected:
  LaunchAtLoginClientTest() {
    host.setMethodCallHandler([this](const MethodCall &call, MethodResult result) {
      calls.push_back(call);
      if (call.method == "launchAtStartupIsEnabled") {
        // readAnswer, when set, replaces the stored state as the reply to a read.
        if (readAnswer) result.answer(*readAnswer);
        else result.success(enabled);
      } else if (call.method == "launchAtStartupSetEnabled") {
        // A canned set answer returns before the state changes, so a failed set leaves enabled as
        // it was; the failure cases check that.
        if (setAnswer) {
          result.answer(*setAnswer);
          return;
        }
        // The set call carries the new state under setEnabledValue in a map argument.
        enabled = *call.arguments.find(u"setEnabledValue")->get<bool>();
        result.success();
      } else {
        // Any other method is answered as not implemented.
        result.notImplemented();
      }
    });
  }

  // The method names in call order, so whole call sequences can be compared.
  QStringList methods() const {
    QStringList names;
    for (const auto &call : calls) names << call.method;
    return names;
  }

  InProcessMessenger messenger;
  MethodChannel host{messenger.hostEnd(), "launch_at_startup"};
  LaunchAtLoginClient client{messenger.appEnd()};
  bool enabled = false;
  std::optional<MethodResponse> readAnswer;
  std::optional<MethodResponse> setAnswer;
  std::vector<MethodCall> calls;
};

TEST_F(LaunchAtLoginClientTest, ReadsTheHostsAnswer) {
  for (const bool state : {false, true}) {
    enabled = state;
    const auto read = test::settle(client.isEnabled());
    ASSERT_TRUE(read->done && !read->error);
    EXPECT_EQ(*read->value, state);
  }
  // Only the last read is compared; it carries no arguments.
  EXPECT_EQ(calls.back(), (MethodCall{"launchAtStartupIsEnabled", {}}));
}

TEST_F(LaunchAtLoginClientTest, ReadsFirstAndSetsOnlyWhenTheStateDiffers) {
  ASSERT_FALSE(test::settle(client.enable())->error);
  EXPECT_EQ(methods(), QStringList({"launchAtStartupIsEnabled", "launchAtStartupSetEnabled"}));
  EXPECT_EQ(calls.back().arguments, MethodValue(MethodMap{{"setEnabledValue", true}}));
  EXPECT_TRUE(enabled);

  calls.clear();
  ASSERT_FALSE(test::settle(client.enable())->error);
  // Already enabled: the second enable stops after the read and sends no set.
  EXPECT_EQ(methods(), QStringList({"launchAtStartupIsEnabled"}));

  calls.clear();
  ASSERT_FALSE(test::settle(client.disable())->error);
  EXPECT_EQ(methods(), QStringList({"launchAtStartupIsEnabled", "launchAtStartupSetEnabled"}));
  EXPECT_EQ(calls.back().arguments, MethodValue(MethodMap{{"setEnabledValue", false}}));
  EXPECT_FALSE(enabled);

  calls.clear();
  ASSERT_FALSE(test::settle(client.disable())->error);
  EXPECT_EQ(methods(), QStringList({"launchAtStartupIsEnabled"}));
}

TEST_F(LaunchAtLoginClientTest, EveryFailureOfTheChannelFailsTheTask) {
  // Each case breaks either the read or the set. In a set case the read answers with the real
  // state, false, so enable goes on to the set and meets the canned failure.
  const struct {
    const char *name;
    std::optional<MethodResponse> read;
    std::optional<MethodResponse> set;
    const char *text;
  } cases[] = {
      {"read error", MethodResponse::error("launch_at_startup_failed", "cannot read"), {}, "cannot read"},
      {"empty read", MethodResponse::success({}), {}, "no bool"},
      {"read not a bool", MethodResponse::success("yes"), {}, "no bool"},
      {"read not served", MethodResponse::notImplemented(), {}, "does not answer"},
      {"set error", {}, MethodResponse::error("launch_at_startup_failed", "cannot write"), "cannot write"},
      {"set not served", {}, MethodResponse::notImplemented(), "does not answer"},
  };
  for (const auto &c : cases) {
    readAnswer = c.read;
    setAnswer = c.set;
    // Resetting to off means enable always needs a set, so the set cases reach it.
    enabled = false;
    const auto enable = test::settle(client.enable());
    ASSERT_TRUE(enable->done) << c.name;
    // Every failure surfaces as LaunchAtLoginException, with a text naming its cause. This covers
    // an error reply, a missing or non-bool value, and notImplemented.
    EXPECT_TRUE(errorIs<LaunchAtLoginException>(enable->error)) << c.name;
    EXPECT_TRUE(errorText(enable->error).contains(c.text)) << c.name << ": " << errorText(enable->error).toStdString();
    EXPECT_FALSE(enabled) << c.name;
  }
}

// With no handler on the host end, the read still completes and fails with LaunchAtLoginException.
TEST(LaunchAtLoginClientWithoutHost, FailsWhenNothingAnswersTheChannel) {
  InProcessMessenger messenger;
  LaunchAtLoginClient client(messenger.appEnd());
  const auto read = test::settle(client.isEnabled());
  ASSERT_TRUE(read->done);
  EXPECT_TRUE(errorIs<LaunchAtLoginException>(read->error));
}

} // namespace
} // namespace orvel
