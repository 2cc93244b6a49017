#include "method_value_printer.h"
#include "platform/channels/standard_message_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace orvel {
namespace {

MethodValue nested(int depth) {
  MethodValue value(qint32(7));
  for (int i = 0; i < depth; ++i) value = MethodValue(MethodList{value});
  return value;
}

QByteArray allByteValues() {
  QByteArray bytes;
  for (int i = 0; i < 256; ++i) bytes.append(static_cast<char>(i));
  return bytes;
}

// One value holding every type, nested in lists and maps.
MethodValue everyType() {
  return MethodList{
      MethodValue(),
      true,
      false,
      qint32(-123456),
      qint64(1) << 40,
      3.25,
      QString::fromUtf8("h\xC3\xA9llo \xF0\x9F\x98\x80"),
      QByteArray("\x00\x01\xff", 3),
      MethodMap{{"key", MethodList{qint32(1), "two"}},
                {qint32(3), MethodMap{{MethodValue(), QByteArray("x")}}},
                {MethodList{true}, -0.5}},
  };
}

struct RoundTripCase {
  const char *name;
  MethodValue value;
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, DecodesToTheSameValueAndType) {
  const auto encoded = StandardMessageCodec::encode(GetParam().value);
  ASSERT_TRUE(encoded.isOk()) << encoded.error.toStdString();
  const auto decoded = StandardMessageCodec::decode(*encoded.value);
  ASSERT_TRUE(decoded.isOk()) << decoded.error.toStdString();
  EXPECT_EQ(*decoded.value, GetParam().value);
  EXPECT_EQ(decoded.value->type(), GetParam().value.type());
}

INSTANTIATE_TEST_SUITE_P(
    Values, RoundTrip,
    ::testing::Values(
        RoundTripCase{"null", MethodValue()}, RoundTripCase{"true", true}, RoundTripCase{"false", false},
        RoundTripCase{"int32_zero", qint32(0)}, RoundTripCase{"int32_minus_one", qint32(-1)},
        RoundTripCase{"int32_min", std::numeric_limits<qint32>::min()},
        RoundTripCase{"int32_max", std::numeric_limits<qint32>::max()},
        // Same number, other type: the type survives the trip.
        RoundTripCase{"int64_small", qint64(5)}, RoundTripCase{"int64_min", std::numeric_limits<qint64>::min()},
        RoundTripCase{"int64_max", std::numeric_limits<qint64>::max()}, RoundTripCase{"float64_zero", 0.0},
        RoundTripCase{"float64_fraction", -1234.5678}, RoundTripCase{"float64_max", std::numeric_limits<double>::max()},
        RoundTripCase{"float64_denormal", std::numeric_limits<double>::denorm_min()},
        RoundTripCase{"float64_infinity", std::numeric_limits<double>::infinity()},
        RoundTripCase{"float64_minus_infinity", -std::numeric_limits<double>::infinity()},
        RoundTripCase{"string_empty", QString()}, RoundTripCase{"string_ascii", "hello"},
        RoundTripCase{"string_multibyte", QString::fromUtf8("\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80")},
        RoundTripCase{"string_nul_inside", QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b"))},
        RoundTripCase{"string_leading_bom", QString::fromUtf8("\xEF\xBB\xBFtext")},
        RoundTripCase{"string_two_byte_length", QString(300, QLatin1Char('x'))},
        RoundTripCase{"string_three_byte_length", QString(20000, QChar(0x00e9))}, RoundTripCase{"bytes_empty", QByteArray()},
        RoundTripCase{"bytes_every_value", allByteValues()}, RoundTripCase{"list_empty", MethodList{}},
        RoundTripCase{"list_mixed", MethodList{MethodValue(), qint32(1), "s", 2.5}}, RoundTripCase{"map_empty", MethodMap{}},
        RoundTripCase{"map_string_keys", MethodMap{{"a", qint32(1)}, {"b", MethodList{}}}},
        RoundTripCase{"map_any_keys", MethodMap{{MethodValue(), qint32(0)},
                                                {qint64(9), "nine"},
                                                {MethodList{"k"}, true},
                                                {MethodMap{{"inner", false}}, QByteArray("v")},
                                                {2.5, MethodValue()}}},
        RoundTripCase{"every_type_nested", everyType()},
        RoundTripCase{"deepest_allowed", nested(StandardMessageCodec::kMaxDepth)}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(StandardMessageCodec, KeepsNaNAndNegativeZeroBitForBit) {
  for (double value : {std::numeric_limits<double>::quiet_NaN(), -0.0}) {
    const auto decoded = StandardMessageCodec::decode(*StandardMessageCodec::encode(value).value);
    ASSERT_TRUE(decoded.isOk());
    const double back = *decoded.value->get<double>();
    EXPECT_EQ(std::memcmp(&back, &value, sizeof value), 0) << value;
  }
}

// Pins the wire layout, which both sides of the boundary must agree on.
TEST(StandardMessageCodec, WritesTheDocumentedLayout) {
  struct Case {
    MethodValue value;
    QByteArray hex;
  };
  const Case cases[] = {
      {MethodValue(), "4e"},
      {true, "54"},
      {false, "46"},
      {qint32(1), "6901000000"},
      {qint32(-2), "69feffffff"},
      {qint64(0x0102030405060708), "6c0807060504030201"},
      {1.0, "64000000000000f03f"},
      {QString::fromUtf8("\xC3\xA9"), "7302c3a9"},
      {QByteArray("\x00\xff", 2), "620200ff"},
      {QString(300, QLatin1Char('a')), "73ac02" + QByteArray(300, 'a').toHex()},
      {MethodList{MethodValue(), true}, "4c024e54"},
      {MethodMap{{"k", qint32(0)}}, "4d0173016b6900000000"},
  };
  for (const auto &c : cases) {
    const auto encoded = StandardMessageCodec::encode(c.value);
    ASSERT_TRUE(encoded.isOk());
    EXPECT_EQ(encoded.value->toHex(), c.hex) << ::testing::PrintToString(c.value);
  }
}

TEST(StandardMessageCodec, RefusesToEncodeNestingBeyondTheLimit) {
  const auto encoded = StandardMessageCodec::encode(nested(StandardMessageCodec::kMaxDepth + 1));
  EXPECT_FALSE(encoded.isOk());
  EXPECT_TRUE(encoded.error.contains("nest")) << encoded.error.toStdString();
}

struct MalformedCase {
  const char *name;
  QByteArray bytes;
  const char *errorPart;
};

class Malformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(Malformed, GivesAnErrorThatSaysWhy) {
  const auto decoded = StandardMessageCodec::decode(GetParam().bytes);
  ASSERT_FALSE(decoded.isOk());
  EXPECT_TRUE(decoded.error.contains(QLatin1String(GetParam().errorPart))) << decoded.error.toStdString();
}

QByteArray deepLists(int depth) { return QByteArray(depth, 'L').replace("L", "L\x01") + "N"; }

INSTANTIATE_TEST_SUITE_P(
    Bytes, Malformed,
    ::testing::Values(MalformedCase{"empty", QByteArray(), "truncated"},
                      MalformedCase{"unknown_tag", QByteArray("z"), "unknown type tag 0x7a"},
                      MalformedCase{"short_int32", QByteArray("i\x01\x02", 3), "truncated"},
                      MalformedCase{"short_float64", QByteArray("d\x00\x00", 3), "truncated"},
                      MalformedCase{"string_longer_than_input",
                                    QByteArray("s\x05"
                                               "abc"),
                                    "truncated"},
                      MalformedCase{"bytes_length_missing", QByteArray("b"), "truncated"},
                      MalformedCase{"huge_length", QByteArray("s\xff\xff\xff\xff\x0f"), "too large"},
                      MalformedCase{"length_over_five_bytes", QByteArray("b\x80\x80\x80\x80\x80\x01"), "over 5 bytes"},
                      MalformedCase{"list_count_beyond_input", QByteArray("L\x7fNN"), "count 127 exceeds"},
                      MalformedCase{"map_count_beyond_input", QByteArray("M\x02NNN"), "count 2 exceeds"},
                      MalformedCase{"map_value_missing", QByteArray("M\x01N"), "exceeds"},
                      MalformedCase{"invalid_utf8", QByteArray("s\x02\xc3\x28"), "UTF-8"},
                      MalformedCase{"overlong_utf8", QByteArray("s\x02\xc0\x80", 4), "UTF-8"},
                      MalformedCase{"utf8_surrogate", QByteArray("s\x03\xed\xa0\x80"), "UTF-8"},
                      MalformedCase{"trailing_bytes", QByteArray("NN"), "1 trailing bytes"},
                      MalformedCase{"nesting_beyond_limit", deepLists(StandardMessageCodec::kMaxDepth + 1), "nest deeper"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(StandardMessageCodec, DecodesNestingUpToTheLimit) {
  EXPECT_TRUE(StandardMessageCodec::decode(deepLists(StandardMessageCodec::kMaxDepth)).isOk());
}

TEST(StandardMessageCodec, EveryProperPrefixIsAnError) {
  const QByteArray full = *StandardMessageCodec::encode(everyType()).value;
  for (qsizetype n = 0; n < full.size(); ++n)
    EXPECT_FALSE(StandardMessageCodec::decode(full.left(n)).isOk()) << "prefix of " << n << " bytes";
}

// Random and mutated input never crashes (the sanitizers watch), and
// whatever decodes survives another trip unchanged.
TEST(StandardMessageCodec, SurvivesRandomAndMutatedInput) {
  std::mt19937 random(20240611);
  const QByteArray valid = *StandardMessageCodec::encode(everyType()).value;
  const char tags[] = "NTFildsbLM";
  for (int round = 0; round < 20000; ++round) {
    QByteArray bytes;
    if (round % 2 == 0) {
      bytes.resize(random() % 48);
      for (auto &byte : bytes) {
        // Mostly tags and small numbers, so parsing gets deep.
        byte = random() % 3 == 0 ? tags[random() % 10] : static_cast<char>(random() % 256);
      }
    } else {
      bytes = valid;
      for (int flips = 1 + random() % 4; flips > 0; --flips) bytes[random() % bytes.size()] = static_cast<char>(random() % 256);
    }
    const auto decoded = StandardMessageCodec::decode(bytes);
    if (!decoded.isOk()) {
      EXPECT_FALSE(decoded.error.isEmpty());
      continue;
    }
    const auto again = StandardMessageCodec::decode(*StandardMessageCodec::encode(*decoded.value).value);
    ASSERT_TRUE(again.isOk());
    // NaN payloads compare unequal; compare the encodings instead.
    EXPECT_EQ(*StandardMessageCodec::encode(*again.value).value, *StandardMessageCodec::encode(*decoded.value).value);
  }
}

TEST(MethodValue, FindsStringKeysOfMapsOnly) {
  const MethodValue map = MethodMap{{qint32(1), "int key"}, {"flag", true}, {"flag", false}};
  ASSERT_NE(map.find(u"flag"), nullptr);
  EXPECT_EQ(*map.find(u"flag"), MethodValue(true)); // the first of duplicate keys
  EXPECT_EQ(map.find(u"1"), nullptr);
  EXPECT_EQ(MethodValue("flag").find(u"flag"), nullptr);
}

} // namespace
} // namespace orvel
