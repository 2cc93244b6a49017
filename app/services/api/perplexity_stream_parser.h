#pragma once
// Reads Perplexity's server-sent events: "choices"[0]."delta"."content"
// texts become pieces, "[DONE]" ends the stream, anything else is skipped.
#include "services/api/json_field_probe.h"
#include "services/api/sse_line_splitter.h"
#include "services/api/stream_body_parser.h"

#include <QString>

#include <functional>

namespace orvel {

class PerplexityStreamParser final : public StreamBodyParser {
public:

  PerplexityStreamParser(OnPiece onPiece, IsCancelled isCancelled);

  // One body piece; false when reading should stop ("[DONE]" or a cancel).
  bool feed(QByteArrayView piece) override;
  // Reading stopped; bodyEnded when the body itself ended.
  void finish(bool bodyEnded) override;

  int pieceCount() const { return _pieces; }

private:
  bool _handleLine(std::string_view line);

  OnPiece _onPiece;
  IsCancelled _isCancelled;
  SseLineSplitter _lines{SseLineSplitter::LineEnds::Any};
  JsonFieldProbe _probe{{"choices", "[0]", "delta", "content"}};
  int _pieces = 0;
  bool _ended = false;
};

} // namespace orvel
