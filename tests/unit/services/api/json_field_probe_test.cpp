/*
 * Checks JsonFieldProbe, which reads values along a fixed key path, against a full parse with the
 * project's JSON library. For every payload both must agree on acceptance. When the payload is
 * valid, they must also agree on whether the field at choices[0].delta.content is absent, a string
 * with identical decoded text, null, or some other kind. A second test holds the probe to the same
 * nesting limit as parseJson.
 */
#include "services/api/json_field_probe.h"

#include "core/json.h"
#include "bounded_json_builder.h"

#include <gtest/gtest.h>

using namespace orvel;

// The probe must accept and reject exactly what the JSON library does, and
// read the same values.
TEST(JsonFieldProbe, AgreesWithTheJsonLibrary) {
  // The payloads mix valid inputs with targeted failures. The valid side covers escapes and
  // surrogate pairs, a duplicated key, an object where the path expects an array, surrounding
  // whitespace and a non-object top level. The failing side covers bad numbers, lone surrogates,
  // an unknown escape, a raw tab, trailing commas, truncation and an empty input.
  const std::vector<std::string> payloads = {
      R"({"choices":[{"delta":{"content":"hi"}}]})",
      R"({"choices":[{"delta":{"content":"a\"b\\c\/d\n\t\u00e9\ud83d\ude00"}}]})",
      R"({"choices":[{"delta":{"content":null}}]})",
      R"({"choices":[{"delta":{"content":5}}]})",
      R"({"choices":[{"delta":{}},{"delta":{"content":"second"}}]})",
      R"({"choices":{"0":{"delta":{"content":"x"}}}})",
      R"({"choices":[{"delta":{"content":"old"}}],"choices":[]})",
      R"({"choices":[{"delta":{"content":"x"}}]} )",
      R"( [1, 2.5e-3, -0, true, false, null, {"a":[]}] )",
      R"({"choices":[{"delta":{"content":"x"}}]} trailing)",
      R"({"a":01})",
      R"({"a":1.})",
      R"({"a":-})",
      R"({"a":"\ud800"})",
      R"({"a":"\udc00"})",
      R"({"a":"\x"})",
      "{\"a\":\"tab\there\"}",
      R"({"a":tru})",
      R"({"a" 1})",
      R"({"a":1,})",
      R"([1,])",
      R"({)",
      R"("text")",
      "",
  };
  for (const auto &p : payloads) {
    SCOPED_TRACE(p);
    // "[0]" addresses the first array element; every other entry names an object key.
    JsonFieldProbe probe{{"choices", "[0]", "delta", "content"}};
    const bool ok = probe.parse(p);
    const Json dom = Json::parse(p, nullptr, false);
    ASSERT_EQ(ok, !dom.is_discarded());
    if (!ok) continue;
    const JsonFieldProbe::Field &f = probe.field(0);
    const Json *content = nullptr;
    // A DOM walk along the same path: content is set only if each step exists with the expected
    // type, mirroring what the probe reports as absent.
    if (dom.is_object() && dom.contains("choices") && dom["choices"].is_array() && !dom["choices"].empty() &&
        dom["choices"][0].is_object() && dom["choices"][0].contains("delta") && dom["choices"][0]["delta"].is_object() &&
        dom["choices"][0]["delta"].contains("content"))
      content = &dom["choices"][0]["delta"]["content"];
    if (!content) {
      EXPECT_EQ(f.kind, JsonFieldProbe::Kind::absent);
    } else if (content->is_string()) {
      EXPECT_TRUE(f.isString());
      EXPECT_EQ(f.text, content->get<std::string>());
    } else {
      EXPECT_FALSE(f.isString());
      // For a value that is not a string, only its kind is compared, and null must be
      // distinguished from the other kinds.
      EXPECT_EQ(content->is_null(), f.kind == JsonFieldProbe::Kind::null);
    }
  }
}

// Streamed events nest no deeper than any other JSON from the network: the
// probe and parseJson stop at the same level.
TEST(JsonFieldProbe, NestsToTheSameBoundAsParseJson) {
  const auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // A value nested exactly kMaxDepth deep is accepted and one level deeper is refused, by the
  // probe and by parseJson alike.
  for (const int levels : {bounded_json::kMaxDepth, bounded_json::kMaxDepth + 1}) {
    SCOPED_TRACE(levels);
    JsonFieldProbe probe{{"a"}};
    EXPECT_EQ(probe.parse(nested(levels)), parseJson(nested(levels)).has_value());
    EXPECT_EQ(probe.parse(nested(levels)), levels == bounded_json::kMaxDepth);
  }
}
