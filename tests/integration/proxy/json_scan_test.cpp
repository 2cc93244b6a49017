// The linear JSON reader against the library it stands in for: the same
// texts are JSON, they read as the same values, and the members of an object
// are the client's own bytes.
#include <random>

#include <gtest/gtest.h>

#include "bounded_json.h"

using namespace orvel::proxy;
using nlohmann::json;

namespace {

// The depth is the reader's own maximum, and the member and value bounds are 1 << 20 = 1048576
// each. This keeps comparisons and member reads from stopping at a bound.
const JsonLimits kWide{orvel::bounded_json::kMaxDepth, 1u << 20, 1u << 20};

// Both readers agree on whether `text` is JSON and, when it is, on its value.
void expectSameAsLibrary(const std::string &text) {
  SCOPED_TRACE(testing::PrintToString(text));
  JsonFault fault;
  json ours = parseJsonTree(text, kWide, fault);
  // For a duplicate key this reader faults but the library keeps the last value, so the two cannot
  // be compared.
  if (fault == JsonFault::duplicateKey) return; // the library keeps the last
  json theirs = json::parse(text, nullptr, false);
  // The library skips a byte-order mark; request bodies carry none.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) return;
  // json::parse with exceptions off returns a discarded value on error, so both readers must agree
  // on whether the text is valid.
  ASSERT_EQ(fault == JsonFault::none, !theirs.is_discarded());
  // The two trees are compared as json values, so equal numbers match even when they were written
  // differently.
  if (fault == JsonFault::none) EXPECT_EQ(ours, theirs);
}

} // namespace

TEST(JsonScan, ReadsWhatTheLibraryReads) {
  // The texts cover empty input, cut-off literals, leading zeroes, a lone minus, integers past 64
  // bits, exponents out of range, stray commas, surrogate escapes, control characters and raw high
  // bytes inside strings.
  const std::vector<std::string> texts = {
      "",
      " ",
      "{}",
      "[]",
      "null",
      "true",
      "false",
      "nul",
      "tru",
      "truex",
      "0",
      "-0",
      "01",
      "-",
      "1.",
      ".5",
      "1.5e",
      "1e+",
      "1E-7",
      "12345678901234567890",
      "-9223372036854775809",
      "18446744073709551615",
      "1e400",
      "-1e-400",
      "0.1e1",
      "[1,]",
      "[,1]",
      "[1 2]",
      "{\"a\"}",
      "{\"a\":}",
      "{\"a\":1,}",
      "{,}",
      "{\"a\" : 1 , \"b\" : [ ] }",
      "{1:2}",
      "\"\\u00e9\\ud83d\\ude00\"",
      "\"\\ud83d\"",
      "\"\\ude00\"",
      "\"\\ud83d\\u0041\"",
      "\"\\x\"",
      "\"\\u12\"",
      "\"\\u12G4\"",
      "\"a\nb\"",
      "\"a\tb\"",
      "\"\x7f\"",
      "\"\xc3\xa9\"",
      "\"\xc3\"",
      "\"\xc0\xaf\"",
      "\"\xe0\x80\xaf\"",
      "\"\xed\xa0\x80\"",
      "\"\xf4\x90\x80\x80\"",
      "\"\xf0\x9f\x98\x80\"",
      "\"\xff\"",
      "\"abc",
      "[1]x",
      "[1] ",
      "\t\r\n[1]\n",
      "[[[]]]",
      "[[[]]",
      "{\"a\":{\"b\":[1,{\"c\":null}]}}",
      "\xEF\xBB\xBF{}",
      "\"\\/\\b\\f\\n\\r\\t\\\"\\\\\"",
      "[1.0,2.50,-0.0,3e0]",
      "{\"\":0}",
  };
  for (const auto &t : texts) expectSameAsLibrary(t);

  // Every single-byte change of a text that holds each kind of token.
  const std::string seed = R"({"model":"gpt-5.4","n":-12.5e3,"ok":[true,false,null],"t":"h\u00e9 \"q\" é"})";
  // A fixed seed gives the same 4000 texts on every run, so a failure can be repeated.
  std::mt19937 random(38);
  // Every byte that is put in or swapped in comes from this set.
  const std::string bytes = "{}[]\",:\\ -+.eE0123456789tfnulrsaxu\xc3\xa9\x80\x01";
  for (int i = 0; i < 4000; ++i) {
    std::string text = seed;
    // at lies in [0, size), so a replacement or an erase always hits an existing byte, and an
    // insert goes before it.
    const std::size_t at = random() % text.size();
    // The edit is a replacement, a deletion or an insertion of one byte, so each text is one edit
    // away from valid JSON.
    switch (random() % 3) {
    case 0: text[at] = bytes[random() % bytes.size()]; break;
    case 1: text.erase(at, 1); break;
    default: text.insert(at, 1, bytes[random() % bytes.size()]); break;
    }
    expectSameAsLibrary(text);
  }
}

TEST(JsonScan, CountsAgainstItsBounds) {
  struct Case {
    std::string text;
    JsonLimits limits;
    JsonFault fault;
  };
  // The limits are {depth, members, values}. With {8,2,6}, [1,[2,{}],"x"] counts the outer list,
  // 1, the inner list, 2, {} and "x", which is 6 values. Adding null makes 7, which gives
  // tooManyValues.
  const std::vector<Case> cases = {
      {"[[1]]", {2, 10, 10}, JsonFault::none},
      {"[[[1]]]", {2, 10, 10}, JsonFault::tooDeep},
      {std::string(100000, '['), {256, 10, 1000000}, JsonFault::tooDeep},
      {R"({"a":1,"b":2})", {8, 2, 10}, JsonFault::none},
      {R"({"a":1,"b":2,"c":3})", {8, 2, 10}, JsonFault::tooManyMembers},
      {R"([{"a":[1,2,3,4,5]}])", {8, 2, 10}, JsonFault::none}, // lists count as values only
      {R"([1,[2,{}],"x"])", {8, 2, 6}, JsonFault::none},
      {R"([1,[2,{}],"x",null])", {8, 2, 6}, JsonFault::tooManyValues},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    JsonFault fault;
    parseJsonTree(c.text, c.limits, fault);
    EXPECT_EQ(fault, c.fault);
  }
}

// Tokens and the answers of the account service and key hosts are bounded
// by members and values as well as by nesting.
TEST(JsonScan, BoundedTreesKeepTheDefaultBounds) {
  const JsonLimits defaults;
  const auto members = [](std::size_t n) {
    std::string text = "{";
    // members(3) gives {"k0":0,"k1":0,"k2":0}.
    for (std::size_t i = 0; i < n; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    return text + "}";
  };
  const auto items = [](std::size_t n) {
    std::string text = "[";
    // items(3) gives [0,0,0], which is 4 values once the list itself is counted, so maxValues - 1
    // items sit exactly at the bound.
    for (std::size_t i = 0; i < n; ++i) text += i ? ",0" : "0";
    return text + "]";
  };
  // nested(2) gives "[[]]".
  const auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  struct Case {
    std::string what;
    std::string text;
    bool read;
    bool tooDeep;
  };
  const std::vector<Case> cases = {
      {"members at the bound", members(defaults.maxMembers), true, false},
      {"one member more", members(defaults.maxMembers + 1), false, false},
      {"values at the bound (the list counted)", items(defaults.maxValues - 1), true, false},
      {"one value more", items(defaults.maxValues), false, false},
      {"nesting at the bound", nested(orvel::bounded_json::kMaxDepth), true, false},
      {"one level more", nested(orvel::bounded_json::kMaxDepth + 1), false, true},
      {"no JSON", "{\"a\":", false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    bool tooDeep = false;
    // parseBoundedJson returns a discarded value on any failure and sets tooDeep only for nesting,
    // so "no JSON" leaves it false.
    EXPECT_EQ(!parseBoundedJson(c.text, &tooDeep).is_discarded(), c.read);
    EXPECT_EQ(tooDeep, c.tooDeep);
  }
}

TEST(JsonScan, MembersAreTheClientsBytes) {
  const std::string text = R"( {"model" : "gpt-\u0035.4", "mod" :{"a": [1, 2]} ,"n":-1.50, "s":null} )";
  JsonMembers m = JsonMembers::read(text, kWide);
  ASSERT_EQ(m.fault(), JsonFault::none);
  ASSERT_EQ(m.members().size(), 4u);
  EXPECT_EQ(m.string("model").value_or(""), "gpt-5.4");
  // string() gives nothing for a member whose value is not a string.
  EXPECT_FALSE(m.string("mod"));
  // value holds the client's raw bytes of the member, inner spaces included.
  EXPECT_EQ(m.find("mod")->value, R"({"a": [1, 2]})");
  EXPECT_EQ(m.find("mod")->kind, JsonKind::object);
  EXPECT_EQ(m.find("n")->value, "-1.50");
  // The rebuilt object keeps the remaining members in order with their raw values, so -1.50 keeps
  // its trailing zero. Only the whitespace between members is dropped.
  EXPECT_EQ(m.textWithout({"model", "s"}), R"({"mod":{"a": [1, 2]},"n":-1.50})");
  // The second argument is raw member text. Once every member is removed, only that text is left.
  EXPECT_EQ(m.textWithout({"mod", "n", "s", "model"}, R"("status":"done")"), R"({"status":"done"})");
  EXPECT_EQ(JsonMembers::read("[1]", kWide).fault(), JsonFault::notObject);
  EXPECT_EQ(JsonMembers::read(R"({"a":1,"\u0061":2})", kWide).fault(), JsonFault::duplicateKey);
  // Duplicate keys inside a nested value are not reported, because only top-level members are
  // compared.
  EXPECT_EQ(JsonMembers::read(R"({"a":{"b":1,"b":2}})", kWide).fault(), JsonFault::none);
}
