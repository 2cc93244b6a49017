/*
 * Tests the SSE line splitter fed in pieces: the two line-end modes, lines that cross piece
 * boundaries, UTF-8 checks and stopping early. splitPieces runs every piece through one splitter
 * and collects each line. It then stores what finish() returns as the unfinished rest, so each
 * case can check both the lines and the tail.
 */
#include "services/api/sse_line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvel;

namespace {

struct Split {
  std::vector<std::string> lines;
  std::string rest;
};

// The handler always returns true, so feeding never stops early. rest is the text after the last
// line end.
Split splitPieces(SseLineSplitter::LineEnds ends, const std::vector<std::string> &pieces) {
  SseLineSplitter splitter(ends);
  Split out;
  for (const auto &p : pieces) {
    splitter.feed(QByteArrayView(p.data(), static_cast<qsizetype>(p.size())), [&](std::string_view line) {
      out.lines.emplace_back(line);
      return true;
    });
  }
  out.rest = std::string(splitter.finish());
  return out;
}

using Lines = std::vector<std::string>;

} // namespace

TEST(SseLineSplitter, LineEndsAndPieceBoundaries) {
  using E = SseLineSplitter::LineEnds;
  struct Case {
    const char *name;
    E ends;
    std::vector<std::string> pieces;
    Lines lines;
    std::string rest;
  };
  // In Any mode, \n, \r\n and a bare \r each end a line, and a \r at the end of one piece followed
  // by \n at the start of the next ends just one line. NewlineOnly splits only on \n and keeps the
  // \r. Example: "a\n\n\r\n\rb\n" gives a, then an empty line for each of \n, \r\n and \r, then b.
  const std::vector<Case> cases = {
      {"lf", E::Any, {"a\nb\n"}, {"a", "b"}, ""},
      {"crlf", E::Any, {"a\r\nb\r\n"}, {"a", "b"}, ""},
      {"bare cr", E::Any, {"a\rb\r"}, {"a", "b"}, ""},
      {"crlf split between pieces", E::Any, {"a\r", "\nb\r", "\n"}, {"a", "b"}, ""},
      {"cr then text in next piece", E::Any, {"a\r", "b\n"}, {"a", "b"}, ""},
      {"blank lines kept", E::Any, {"a\n\n\r\n\rb\n"}, {"a", "", "", "", "b"}, ""},
      {"line across three pieces", E::Any, {"da", "ta: x", "yz\n"}, {"data: xyz"}, ""},
      {"unterminated last line", E::Any, {"a\nda", "ta: end"}, {"a"}, "data: end"},
      {"newline-only keeps cr", E::NewlineOnly, {"a\r\nb\rc\n"}, {"a\r", "b\rc"}, ""},
      {"newline-only split", E::NewlineOnly, {"da", "ta: 1\n", "data: 2"}, {"data: 1"}, "data: 2"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Split s = splitPieces(c.ends, c.pieces);
    EXPECT_EQ(s.lines, c.lines);
    EXPECT_EQ(s.rest, c.rest);
  }
}

TEST(SseLineSplitter, MultiByteCharactersSplitAcrossPieces) {
  const std::string text = "data: h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80\n"; // é, €, 😀
  // Cuts run from 1 to size minus 2, so both pieces are never empty and the newline is always in
  // the second piece. Every cut that falls inside a multi-byte character is tried, and each must
  // give the one line without its \n.
  for (std::size_t cut = 1; cut + 1 < text.size(); ++cut) {
    const Split s = splitPieces(SseLineSplitter::LineEnds::Any, {text.substr(0, cut), text.substr(cut)});
    ASSERT_EQ(s.lines, Lines{text.substr(0, text.size() - 1)}) << "cut at " << cut;
  }
}

TEST(SseLineSplitter, RejectsInvalidUtf8) {
  const std::vector<std::string> bad = {
      "\x80",             // stray continuation byte
      "\xC0\xAF",         // overlong "/"
      "\xE0\x80\xAF",     // overlong
      "\xED\xA0\x80",     // surrogate
      "\xF4\x90\x80\x80", // above U+10FFFF
      "\xFF",
      "\xC3\x28", // lead byte without continuation
  };
  for (const auto &b : bad) {
    SCOPED_TRACE(testing::PrintToString(b));
    SseLineSplitter splitter(SseLineSplitter::LineEnds::Any);
    // Each bad sequence sits in a whole line, so feed sees the line complete and must throw while
    // checking it.
    const std::string piece = "data: " + b + "\n";
    EXPECT_THROW(splitter.feed(QByteArrayView(piece.data(), qsizetype(piece.size())), [](std::string_view) { return true; }),
                 FormatException);
  }
  // A sequence cut off by the end of the body.
  SseLineSplitter splitter(SseLineSplitter::LineEnds::Any);
  // With no newline the line is not complete, so feed must take the cut-off sequence without
  // throwing. Only finish(), which ends the body, finds it incomplete.
  splitter.feed(QByteArrayView("data: \xE2\x82"), [](std::string_view) { return true; });
  EXPECT_THROW(splitter.finish(), FormatException);
}

TEST(SseLineSplitter, StopsWhenTheLineHandlerSaysSo) {
  SseLineSplitter splitter(SseLineSplitter::LineEnds::Any);
  Lines seen;
  // The handler returns false for "b", so feed returns false and "c" is never handed over.
  const bool more = splitter.feed(QByteArrayView("a\nb\nc\n"), [&](std::string_view l) {
    seen.emplace_back(l);
    return l != "b";
  });
  EXPECT_FALSE(more);
  EXPECT_EQ(seen, (Lines{"a", "b"}));
}
