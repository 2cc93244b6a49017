#include "method_value_printer.h"
#include "platform/channels/in_process_messenger.h"
#include "platform/channels/method_channel.h"
#include "platform/channels/standard_message_codec.h"
#include "platform/channels/standard_method_codec.h"
#include "support/async_helpers.h"

#include <gtest/gtest.h>

#include <optional>

namespace orvel {
namespace {

using test::pumpEvents;

const MethodValue kArguments = MethodMap{{"setEnabledValue", true}, {qint32(2), MethodList{"x", QByteArray("y")}}};

// A caller on the host end, a handler on the App end, as in the product.
class MethodChannelTest : public ::testing::Test {
protected:
  std::optional<MethodResponse> call(const QString &method, const MethodValue &arguments = {}) {
    std::optional<MethodResponse> answer;
    caller.invokeMethod(method, arguments, [&](const MethodResponse &response) { answer = response; });
    pumpEvents();
    return answer;
  }

  InProcessMessenger messenger;
  MethodChannel caller{messenger.hostEnd(), "app/lifecycle"};
  MethodChannel handler{messenger.appEnd(), "app/lifecycle"};
};

TEST_F(MethodChannelTest, CarriesEachKindOfAnswer) {
  const struct {
    const char *method;
    MethodResponse expected;
  } cases[] = {
      {"value", MethodResponse::success(kArguments)},
      {"nil", MethodResponse::success(MethodValue())},
      {"fails", MethodResponse::error("busy", "try later", MethodList{qint64(5)})},
      {"unknown", MethodResponse::notImplemented()},
  };
  std::optional<MethodCall> received;
  handler.setMethodCallHandler([&](const MethodCall &call, MethodResult result) {
    received = call;
    if (call.method == "value") result.success(call.arguments);
    else if (call.method == "nil") result.success();
    else if (call.method == "fails") result.error("busy", "try later", MethodList{qint64(5)});
    else result.notImplemented();
  });
  for (const auto &c : cases) {
    received.reset();
    const auto answer = call(c.method, kArguments);
    ASSERT_TRUE(answer.has_value()) << c.method;
    EXPECT_EQ(*answer, c.expected) << c.method;
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, (MethodCall{c.method, kArguments}));
  }
}

TEST_F(MethodChannelTest, CallsAndAnswersArriveFromTheEventLoop) {
  bool handled = false;
  bool answered = false;
  handler.setMethodCallHandler([&](const MethodCall &, MethodResult result) {
    handled = true;
    result.success(true);
    EXPECT_FALSE(answered);
  });
  caller.invokeMethod("m", {}, [&](const MethodResponse &) { answered = true; });
  EXPECT_FALSE(handled);
  EXPECT_FALSE(answered);
  pumpEvents();
  EXPECT_TRUE(handled);
  EXPECT_TRUE(answered);
}

TEST_F(MethodChannelTest, AHandlerMayAnswerLater) {
  std::optional<MethodResult> pending;
  handler.setMethodCallHandler([&](const MethodCall &, MethodResult result) { pending = result; });
  std::optional<MethodResponse> answer;
  caller.invokeMethod("save", {}, [&](const MethodResponse &r) { answer = r; });
  pumpEvents();
  ASSERT_TRUE(pending.has_value());
  EXPECT_FALSE(answer.has_value());
  pending->success("saved");
  pumpEvents();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, MethodResponse::success("saved"));
}

TEST_F(MethodChannelTest, TheFirstAnswerCountsAndADroppedCallIsNotImplemented) {
  handler.setMethodCallHandler([](const MethodCall &call, MethodResult result) {
    if (call.method == "twice") {
      result.success(qint32(1));
      result.error("late", "ignored");
    }
    // "dropped": the result goes out of scope unanswered.
  });
  int answers = 0;
  std::optional<MethodResponse> answer;
  caller.invokeMethod("twice", {}, [&](const MethodResponse &r) {
    ++answers;
    answer = r;
  });
  pumpEvents();
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(answer, MethodResponse::success(qint32(1)));
  EXPECT_EQ(call("dropped"), MethodResponse::notImplemented());
}

TEST_F(MethodChannelTest, WithoutAHandlerCallsAreNotImplemented) {
  EXPECT_EQ(call("anything"), MethodResponse::notImplemented());

  handler.setMethodCallHandler([](const MethodCall &, MethodResult result) { result.success(); });
  handler.setMethodCallHandler({});
  EXPECT_EQ(call("anything"), MethodResponse::notImplemented());

  auto shortLived = std::make_unique<MethodChannel>(messenger.appEnd(), "other");
  shortLived->setMethodCallHandler([](const MethodCall &, MethodResult result) { result.success(); });
  shortLived.reset();
  MethodChannel otherCaller(messenger.hostEnd(), "other");
  std::optional<MethodResponse> answer;
  otherCaller.invokeMethod("m", {}, [&](const MethodResponse &r) { answer = r; });
  pumpEvents();
  EXPECT_EQ(answer, MethodResponse::notImplemented());
}

TEST_F(MethodChannelTest, EachEndReachesOnlyThePeersHandler) {
  // The caller's own end has a handler on the same name; it must not answer.
  caller.setMethodCallHandler([](const MethodCall &, MethodResult result) { result.success("host"); });
  handler.setMethodCallHandler([](const MethodCall &, MethodResult result) { result.success("app"); });
  EXPECT_EQ(call("who"), MethodResponse::success("app"));

  std::optional<MethodResponse> answer;
  handler.invokeMethod("who", {}, [&](const MethodResponse &r) { answer = r; });
  pumpEvents();
  EXPECT_EQ(answer, MethodResponse::success("host"));
}

TEST_F(MethodChannelTest, TheResultArrivesAfterTheCallingChannelIsGone) {
  handler.setMethodCallHandler([](const MethodCall &, MethodResult result) { result.success(true); });
  std::optional<MethodResponse> answer;
  {
    MethodChannel temporary(messenger.hostEnd(), "app/lifecycle");
    temporary.invokeMethod("onSystemShutdown", {}, [&](const MethodResponse &r) { answer = r; });
  }
  pumpEvents();
  EXPECT_EQ(answer, MethodResponse::success(true));
}

TEST_F(MethodChannelTest, MalformedTrafficBecomesErrorAnswers) {
  bool handlerRan = false;
  handler.setMethodCallHandler([&](const MethodCall &, MethodResult result) {
    handlerRan = true;
    result.success();
  });
  std::optional<QByteArray> rawReply;
  messenger.hostEnd().send("app/lifecycle", QByteArray("s\x09truncated"), [&](const QByteArray &reply) { rawReply = reply; });
  pumpEvents();
  EXPECT_FALSE(handlerRan);
  ASSERT_TRUE(rawReply.has_value());
  const auto answer = StandardMethodCodec::decodeResponse(*rawReply);
  EXPECT_EQ(answer.errorCode, StandardMethodCodec::kMalformedCall);

  messenger.appEnd().setMessageHandler(
      "garbled", [](const QByteArray &, BinaryMessenger::ReplyCallback reply) { reply(QByteArray("\x00z", 2)); });
  MethodChannel garbled(messenger.hostEnd(), "garbled");
  std::optional<MethodResponse> garbledAnswer;
  garbled.invokeMethod("m", {}, [&](const MethodResponse &r) { garbledAnswer = r; });
  pumpEvents();
  ASSERT_TRUE(garbledAnswer.has_value());
  EXPECT_TRUE(garbledAnswer->isError());
  EXPECT_EQ(garbledAnswer->errorCode, StandardMethodCodec::kMalformedReply);
}

TEST_F(MethodChannelTest, UnencodableArgumentsFailWithoutSending) {
  bool handlerRan = false;
  handler.setMethodCallHandler([&](const MethodCall &, MethodResult result) {
    handlerRan = true;
    result.success();
  });
  MethodValue deep;
  for (int i = 0; i <= StandardMessageCodec::kMaxDepth; ++i) deep = MethodList{deep};
  bool answered = false;
  std::optional<MethodResponse> answer;
  caller.invokeMethod("m", deep, [&](const MethodResponse &r) {
    answered = true;
    answer = r;
  });
  EXPECT_FALSE(answered);
  pumpEvents();
  EXPECT_FALSE(handlerRan);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->errorCode, StandardMethodCodec::kUnencodableValue);
}

TEST(InProcessMessenger, DeliversNothingOnceDestroyed) {
  std::optional<MethodResult> pending;
  bool answered = false;
  {
    InProcessMessenger messenger;
    MethodChannel handler(messenger.appEnd(), "c");
    handler.setMethodCallHandler([&](const MethodCall &, MethodResult result) { pending = result; });
    MethodChannel caller(messenger.hostEnd(), "c");
    caller.invokeMethod("m", {}, [&](const MethodResponse &) { answered = true; });
    pumpEvents();
    ASSERT_TRUE(pending.has_value());
    // A call still in the queue when the messenger goes.
    caller.invokeMethod("m", {}, [&](const MethodResponse &) { answered = true; });
  }
  pending->success();
  pending.reset();
  pumpEvents();
  EXPECT_FALSE(answered);
}

TEST(InProcessMessenger, SendsACopyOfTheBytes) {
  InProcessMessenger messenger;
  QByteArray received;
  messenger.appEnd().setMessageHandler("c", [&](const QByteArray &message, BinaryMessenger::ReplyCallback reply) {
    received = message;
    reply(message);
  });
  QByteArray message("payload");
  QByteArray reply;
  messenger.hostEnd().send("c", message, [&](const QByteArray &r) { reply = r; });
  pumpEvents();
  EXPECT_EQ(received, "payload");
  EXPECT_EQ(reply, "payload");
  // Distinct buffers on each side of the boundary.
  EXPECT_NE(received.constData(), message.constData());
  EXPECT_NE(reply.constData(), received.constData());
}

} // namespace
} // namespace orvel
