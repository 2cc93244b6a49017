/*
 * Tests the error types and the JSON layer. Error types have exact text forms, and exception
 * pointers are classified by errorText and errorIs. parseJson keeps key order and the integer or
 * real kind, writes reals in their shortest form, and refuses nesting deeper than
 * bounded_json::kMaxDepth while parsing. Lone surrogate escapes read as U+FFFD. The tolerant
 * readers give nothing for a missing key, a wrong-typed key or a non-object.
 */
#include "core/errors.h"
#include "core/json.h"
#include "bounded_json_builder.h"

#include <gtest/gtest.h>

using namespace orvel;

TEST(Errors, TextFormsAreExact) {
  EXPECT_EQ(Exception("Network error").textForm(), "Exception: Network error");
  EXPECT_EQ(StateError("closed").textForm(), "Bad state: closed");
  EXPECT_EQ(TimeoutException("Request timed out after 30s").textForm(), "TimeoutException: Request timed out after 30s");
  EXPECT_STREQ(Exception("x").what(), "Exception: x");
  // Standard exceptions give their what() text, and anything thrown that is not an exception gives
  // "Unknown error".
  EXPECT_EQ(errorText(std::make_exception_ptr(std::runtime_error("plain"))), "plain");
  EXPECT_EQ(errorText(std::make_exception_ptr(42)), "Unknown error");
  // errorIs also matches base classes: a TimeoutException is an AppException, but an Exception is
  // not a TimeoutException.
  EXPECT_TRUE(errorIs<AppException>(std::make_exception_ptr(TimeoutException("t"))));
  EXPECT_FALSE(errorIs<TimeoutException>(std::make_exception_ptr(Exception("e"))));
}

TEST(Json, KeepsKeyOrderAndIntegersApartFromReals) {
  // big is one above 2^53, which no double holds exactly, so it survives only if read as an
  // integer. "1.0" stays a real and 1e+21 is written back as it came.
  const std::string text = R"({"z":1,"a":1.0,"m":0.1,"big":9007199254740993,"e":1e+21,"s":"é\"x"})";
  auto value = parseJson(text);
  ASSERT_TRUE(value);
  EXPECT_EQ(toJsonText(*value), text);
  EXPECT_TRUE((*value)["z"].is_number_integer());
  EXPECT_TRUE((*value)["a"].is_number_float());
  // Reals are written with the fewest digits that read back to the same double.
  EXPECT_EQ(toJsonText(Json(0.30000000000000004)), "0.30000000000000004");
  EXPECT_EQ(toJsonText(Json(2.5)), "2.5");
}

TEST(Json, ParsersRejectWhatIsNotWanted) {
  struct Case {
    const char *text;
    bool json;
    bool object;
  } cases[] = {
      {"{}", true, true},         {"[1,2]", true, false},    {"5", true, false},
      {"not json", false, false}, {"{\"a\":", false, false}, {"", false, false},
  };
  for (const auto &c : cases) {
    // parseJson takes any JSON value, but parseJsonObject takes only an object.
    EXPECT_EQ(parseJson(std::string_view(c.text)).has_value(), c.json) << c.text;
    EXPECT_EQ(parseJsonObject(std::string_view(c.text)).has_value(), c.object) << c.text;
  }
}

// A hostile or broken peer's answer: copying or dumping a value recurses
// once per level, so deep nesting is refused while parsing, before any value
// exists. The bound counts every container, the outermost included.
TEST(Json, NestingDeeperThanTheBoundIsNoJson) {
  auto nested = [](std::size_t levels, const std::string &open, const std::string &close, const std::string &inner = "") {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += open;
    text += inner;
    for (std::size_t i = 0; i < levels; ++i) text += close;
    return text;
  };
  // The outermost container counts, so limit arrays pass and limit + 1 fail. The object cases wrap
  // limit - 1 and then limit objects inside an outer one, giving limit and limit + 1 levels.
  const std::size_t limit = bounded_json::kMaxDepth;
  struct Case {
    std::string text;
    bool json;
  } cases[] = {
      {nested(limit, "[", "]"), true},
      {nested(limit + 1, "[", "]"), false},
      {"{\"a\":" + nested(limit - 1, "{\"b\":", "}", "1") + "}", true},
      {"{\"a\":" + nested(limit, "{\"b\":", "}", "1") + "}", false},
      {nested(100000, "[", "]"), false},
      {std::string(100000, '['), false}, // never closed
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text.size());
    const auto value = parseJson(std::string_view(c.text));
    EXPECT_EQ(value.has_value(), c.json);
    // Accepted texts must be written back byte for byte.
    if (value && c.json) EXPECT_EQ(toJsonText(*value), c.text);
  }
  // Deep nesting inside an object's value is refused by parseJsonObject too.
  EXPECT_FALSE(parseJsonObject(std::string_view("{\"a\":" + nested(100000, "[", "]") + "}")));
  // The mended copy of a text with a lone surrogate escape is bounded too.
  EXPECT_FALSE(parseJson(std::string_view("[\"\\ud83d\"," + nested(100000, "[", "]") + "]")));
}

// The exact bytes other encoders write for texts cut through a surrogate
// pair, next to the escapes they write for whole characters.
TEST(Json, LoneSurrogateEscapesReadAsReplacementCharacters) {
  struct Case {
    const char *text;
    const char *utf8;
  } cases[] = {
      {R"({"t":"cut \ud83d"})", "cut \xEF\xBF\xBD"},
      {R"({"t":"\ude00 low first"})", "\xEF\xBF\xBD low first"},
      {R"({"t":"\ud83d\ude00 pair"})", "\xF0\x9F\x98\x80 pair"},
      {R"({"t":"\uD83D\uDE00"})", "\xF0\x9F\x98\x80"},
      {R"({"t":"\ud83d\ud83d\ude00"})", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"({"t":"\ud83dA\u00e9"})", "\xEF\xBF\xBD"
                                   "A\xC3\xA9"},
      {R"({"t":"caf\u00e9 a\/b"})", "caf\xC3\xA9 a/b"},
      {R"({"t":"\\ud83d"})", "\\ud83d"}, // an escaped backslash, then letters
      {R"({"t":"\ud83d\n"})", "\xEF\xBF\xBD\n"},
  };
  for (const auto &c : cases) {
    const auto value = parseJsonObject(std::string_view(c.text));
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(value->at("t").get<std::string>(), c.utf8) << c.text;
  }
  // With no lone surrogate escape in the text there is nothing to mend, so no copy comes back.
  EXPECT_FALSE(replaceLoneSurrogateEscapes(R"({"t":"\ud83d\ude00 \u00e9"})"));
  // An escape with only three hex digits is not mended and stays invalid.
  EXPECT_FALSE(parseJson(std::string_view(R"({"t":"\ud83"})"))); // still no JSON
}

TEST(Json, ScalarTextAndTolerantReaders) {
  EXPECT_EQ(scalarText(Json(5)), "5");
  EXPECT_EQ(scalarText(Json(true)), "true");
  EXPECT_EQ(scalarText(Json(1.5)), "1.5");
  EXPECT_EQ(scalarText(Json("t")), "t");
  // Values that are not scalars are written as compact JSON.
  EXPECT_EQ(scalarText(Json::array({1, 2})), "[1,2]");
  Json o = {{"s", "x"}, {"i", 3}, {"r", 2.5}, {"b", false}};
  EXPECT_EQ(jsonString(o, "s"), QString("x"));
  // The readers never convert types: an integer is no string and a real is no int, but jsonNumber
  // accepts an integer.
  EXPECT_FALSE(jsonString(o, "i"));
  EXPECT_EQ(jsonInt(o, "i"), 3);
  EXPECT_FALSE(jsonInt(o, "r"));
  EXPECT_EQ(jsonNumber(o, "i"), 3.0);
  EXPECT_EQ(jsonBool(o, "b"), false);
  EXPECT_FALSE(jsonBool(Json::array(), "b"));
}

TEST(Json, InvalidUtf8IsReplacedNotThrown) {
  Json v = std::string("a\xff"
                       "b");
  // Writing a string holding an invalid UTF-8 byte must not throw.
  EXPECT_NO_THROW(toJsonText(v));
}
