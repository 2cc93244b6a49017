#pragma once
// Reads Claude's server-sent events: text deltas become pieces, "[DONE]" or
// a stop reason ends the stream, an error event fails it, malformed events
// are counted. Reading throws on invalid UTF-8 and on an error event.
#include "services/api/json_field_probe.h"
#include "services/api/line_stream_parser.h"

#include <QString>

#include <functional>

namespace orvel {

class ClaudeStreamParser final : public LineStreamParser {
public:
  ClaudeStreamParser(OnPiece onPiece, IsCancelled isCancelled);

  // Reading stopped; bodyEnded when the body itself ended. Fails when the
  // stream gave no piece but malformed events.
  void finish(bool bodyEnded) override;

  int pieceCount() const { return _pieces; }
  int malformedCount() const { return _malformed; }

private:
  bool _handleLine(std::string_view line) override;

  JsonFieldProbe _probe{{"type"}, {"delta"}, {"delta", "text"}, {"delta", "stop_reason"}};
  int _pieces = 0;
  int _malformed = 0;
};

} // namespace orvel
