#include "method_value_printer.h"
#include "platform/channels/standard_message_codec.h"
#include "platform/channels/standard_method_codec.h"

#include <gtest/gtest.h>

namespace orvel {
namespace {

const MethodValue kArguments = MethodMap{{"setEnabledValue", true}, {"list", MethodList{qint32(1), 2.5}}};

TEST(StandardMethodCodec, MethodCallRoundTrips) {
  const MethodCall call{"launchAtStartupSetEnabled", kArguments};
  const auto decoded = StandardMethodCodec::decodeMethodCall(*StandardMethodCodec::encodeMethodCall(call).value);
  ASSERT_TRUE(decoded.isOk()) << decoded.error.toStdString();
  EXPECT_EQ(*decoded.value, call);
}

TEST(StandardMethodCodec, ResponsesRoundTrip) {
  const MethodResponse responses[] = {
      MethodResponse::success(kArguments),
      MethodResponse::success(MethodValue()),
      MethodResponse::error("failed", "it broke", MethodList{"detail", qint64(3)}),
      MethodResponse::error("", ""),
      MethodResponse::notImplemented(),
  };
  for (const auto &response : responses) {
    EXPECT_EQ(StandardMethodCodec::decodeResponse(StandardMethodCodec::encodeResponse(response)), response)
        << ::testing::PrintToString(response);
  }
  EXPECT_TRUE(StandardMethodCodec::encodeResponse(MethodResponse::notImplemented()).isEmpty());
}

TEST(StandardMethodCodec, AnUnencodableAnswerBecomesAnErrorAnswer) {
  MethodValue deep = MethodValue();
  for (int i = 0; i <= StandardMessageCodec::kMaxDepth; ++i) deep = MethodList{deep};
  for (const auto &response : {MethodResponse::success(deep), MethodResponse::error("code", "msg", deep)}) {
    const auto decoded = StandardMethodCodec::decodeResponse(StandardMethodCodec::encodeResponse(response));
    EXPECT_TRUE(decoded.isError());
    EXPECT_EQ(decoded.errorCode, StandardMethodCodec::kUnencodableValue);
  }
}

TEST(StandardMethodCodec, MalformedCallsAreErrors) {
  const struct {
    QByteArray bytes;
    const char *errorPart;
  } cases[] = {
      {QByteArray(), "truncated"},
      {QByteArray("i\x01\x00\x00\x00N", 6), "method name is not a string"},
      {QByteArray("s\x01m"), "truncated"},
      {QByteArray("s\x01mNN"), "trailing"},
  };
  for (const auto &c : cases) {
    const auto decoded = StandardMethodCodec::decodeMethodCall(c.bytes);
    ASSERT_FALSE(decoded.isOk()) << c.bytes.toHex().toStdString();
    EXPECT_TRUE(decoded.error.contains(QLatin1String(c.errorPart))) << decoded.error.toStdString();
  }
}

TEST(StandardMethodCodec, MalformedRepliesAreErrorAnswers) {
  const struct {
    QByteArray bytes;
    const char *errorPart;
  } cases[] = {
      {QByteArray("\x02N", 2), "unknown reply envelope 0x02"},
      {QByteArray("\x00", 1), "truncated"},
      {QByteArray("\x00NN", 3), "trailing"},
      {QByteArray("\x01N", 2), "error code is not a string"},
      {QByteArray("\x01s\x01"
                  "cN",
                  5),
       "error message is not a string"},
      {QByteArray("\x01s\x01"
                  "cs\x00",
                  6),
       "truncated"},
  };
  for (const auto &c : cases) {
    const auto decoded = StandardMethodCodec::decodeResponse(c.bytes);
    ASSERT_TRUE(decoded.isError()) << c.bytes.toHex().toStdString();
    EXPECT_EQ(decoded.errorCode, StandardMethodCodec::kMalformedReply);
    EXPECT_TRUE(decoded.errorMessage.contains(QLatin1String(c.errorPart))) << decoded.errorMessage.toStdString();
  }
}

TEST(StandardMethodCodec, EveryProperPrefixOfAnEnvelopeIsAnError) {
  const QByteArray call = *StandardMethodCodec::encodeMethodCall({"method", kArguments}).value;
  for (qsizetype n = 0; n < call.size(); ++n) EXPECT_FALSE(StandardMethodCodec::decodeMethodCall(call.left(n)).isOk()) << n;

  for (const auto &response : {MethodResponse::success(kArguments), MethodResponse::error("code", "message", kArguments)}) {
    const QByteArray reply = StandardMethodCodec::encodeResponse(response);
    // No bytes at all is the not-implemented answer, by design.
    for (qsizetype n = 1; n < reply.size(); ++n) {
      const auto decoded = StandardMethodCodec::decodeResponse(reply.left(n));
      EXPECT_TRUE(decoded.isError() && decoded.errorCode == StandardMethodCodec::kMalformedReply) << n;
    }
  }
}

} // namespace
} // namespace orvel
