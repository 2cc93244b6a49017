#pragma once
// Reads Claude's server-sent events: text deltas become pieces, "[DONE]" or
// a stop reason ends the stream, an error event fails it, malformed events
// are counted.
#include "services/api/json_field_probe.h"
#include "services/api/sse_line_splitter.h"
#include "services/api/stream_body_parser.h"

#include <QString>

#include <functional>

namespace orvel {

class ClaudeStreamParser final : public StreamBodyParser {
public:

  ClaudeStreamParser(OnPiece onPiece, IsCancelled isCancelled);

  // One body piece; false when reading should stop (end of the reply or a
  // cancel). Throws on invalid UTF-8 and on an error event.
  bool feed(QByteArrayView piece) override;
  // Reading stopped; bodyEnded when the body itself ended. Fails when the
  // stream gave no piece but malformed events.
  void finish(bool bodyEnded) override;

  int pieceCount() const { return _pieces; }
  int malformedCount() const { return _malformed; }
  bool ended() const { return _ended; }

private:
  bool _handleLine(std::string_view line);

  OnPiece _onPiece;
  IsCancelled _isCancelled;
  SseLineSplitter _lines{SseLineSplitter::LineEnds::Any};
  JsonFieldProbe _probe{{"type"}, {"delta"}, {"delta", "text"}, {"delta", "stop_reason"}};
  int _pieces = 0;
  int _malformed = 0;
  bool _ended = false;
};

} // namespace orvel
