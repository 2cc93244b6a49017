#pragma once
// Reads Gemini's streamed events: lines end in "\n" only, each trimmed; the
// text of the first part of the first candidate becomes a piece. The
// unfinished last line is parsed once when reading stops.
#include "services/api/json_field_probe.h"
#include "services/api/sse_line_splitter.h"
#include "services/api/stream_body_parser.h"

#include <QString>

#include <functional>

namespace orvel {

class GeminiStreamParser final : public StreamBodyParser {
public:
  // The unfinished last line did not decode (first 200 characters of it).
  using OnTailParseFailure = std::function<void(QString rawChunk)>;

  GeminiStreamParser(OnPiece onPiece, IsCancelled isCancelled, OnTailParseFailure onTailParseFailure = {});

  // One body piece; false when reading should stop (a cancel).
  bool feed(QByteArrayView piece) override;
  // Reading stopped; bodyEnded when the body itself ended. Parses the
  // carried-over line.
  void finish(bool bodyEnded) override;

  int pieceCount() const { return _pieces; }

private:
  enum class LineResult { Handled, Undecodable };
  LineResult _handleLine(std::string_view line, std::string_view *rest = nullptr);
  static QString firstCharsOf(std::string_view rest);

  OnPiece _onPiece;
  IsCancelled _isCancelled;
  OnTailParseFailure _onTailParseFailure;
  SseLineSplitter _lines{SseLineSplitter::LineEnds::NewlineOnly};
  JsonFieldProbe _probe{{"candidates", "[0]", "content", "parts", "[0]", "text"}};
  int _pieces = 0;
};

} // namespace orvel
