#pragma once
// A stream reader that hands each complete line of the body to a provider's
// line handler until the handler says the reply ended or the reader is
// cancelled; a last line without a line end is handled when the body ends.
#include "services/api/sse_line_splitter.h"
#include "services/api/stream_body_parser.h"

#include <string_view>

namespace orvel {

class LineStreamParser : public StreamBodyParser {
public:
  // One body piece; false when reading should stop (end of the reply or a
  // cancel).
  bool feed(QByteArrayView piece) final;
  bool ended() const { return _ended; }

protected:
  LineStreamParser(OnPiece onPiece, IsCancelled isCancelled)
      : _onPiece(std::move(onPiece)), _isCancelled(std::move(isCancelled)) {}

  // One complete line; false when the reply ended.
  virtual bool _handleLine(std::string_view line) = 0;
  // Handles the unterminated last line once the body itself ended.
  void _finishLines(bool bodyEnded);

  OnPiece _onPiece;
  IsCancelled _isCancelled;

private:
  SseLineSplitter _lines{SseLineSplitter::LineEnds::Any};
  bool _ended = false;
};

} // namespace orvel
