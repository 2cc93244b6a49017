#pragma once
// Reads Perplexity's server-sent events: "choices"[0]."delta"."content"
// texts become pieces, "[DONE]" ends the stream, anything else is skipped.
#include "services/api/json_field_probe.h"
#include "services/api/line_stream_parser.h"

#include <QString>

#include <functional>

namespace orvel {

class PerplexityStreamParser final : public LineStreamParser {
public:
  PerplexityStreamParser(OnPiece onPiece, IsCancelled isCancelled);

  // Reading stopped; bodyEnded when the body itself ended.
  void finish(bool bodyEnded) override;

  int pieceCount() const { return _pieces; }

private:
  bool _handleLine(std::string_view line) override;

  JsonFieldProbe _probe{{"choices", "[0]", "delta", "content"}};
  int _pieces = 0;
};

} // namespace orvel
