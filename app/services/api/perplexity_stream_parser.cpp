/*
 * Turns each "data: " line of Perplexity's event stream into one piece, using the probed
 * choices[0].delta.content text.
 */
#include "services/api/perplexity_stream_parser.h"

#include "services/api/sse_json.h"

namespace orvel {

PerplexityStreamParser::PerplexityStreamParser(OnPiece onPiece, IsCancelled isCancelled)
    : LineStreamParser(std::move(onPiece), std::move(isCancelled)) {}

void PerplexityStreamParser::finish(bool bodyEnded) { _finishLines(bodyEnded); }

bool PerplexityStreamParser::_handleLine(std::string_view line) {
  using namespace sse;
  // Lines without the prefix, such as blank separator lines, are skipped, and returning true keeps
  // reading.
  if (!line.starts_with(kDataPrefix)) return true;
  const std::string_view payload = line.substr(kDataPrefix.size());
  // Returning false makes feed report that reading should stop.
  if (payload == kDone) return false;
  if (!_probe.parse(payload)) return true;
  const JsonFieldProbe::Field &content = _probe.field(0);
  // Empty or non-text deltas emit nothing and are not counted in _pieces.
  if (!content.isString() || content.text.empty()) return true;
  ++_pieces;
  _onPiece(content.qtext());
  return true;
}

} // namespace orvel
