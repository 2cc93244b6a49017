#include "services/api/perplexity_stream_parser.h"

#include "services/api/sse_json.h"

namespace orvel {

PerplexityStreamParser::PerplexityStreamParser(OnPiece onPiece, IsCancelled isCancelled)
    : _onPiece(std::move(onPiece)), _isCancelled(std::move(isCancelled)) {}

bool PerplexityStreamParser::feed(QByteArrayView piece) {
  if (_ended) return false;
  return _lines.feed(piece, [this](std::string_view line) {
    if (_isCancelled()) return false;
    if (!_handleLine(line)) {
      _ended = true;
      return false;
    }
    return true;
  });
}

void PerplexityStreamParser::finish(bool bodyEnded) {
  if (!bodyEnded || _ended) return;
  const std::string_view rest = _lines.finish();
  if (!rest.empty() && !_isCancelled()) _ended = !_handleLine(rest);
}

bool PerplexityStreamParser::_handleLine(std::string_view line) {
  using namespace sse;
  if (!line.starts_with(kDataPrefix)) return true;
  const std::string_view payload = line.substr(kDataPrefix.size());
  if (payload == kDone) return false;
  if (!_probe.parse(payload)) return true;
  const JsonFieldProbe::Field &content = _probe.field(0);
  if (!content.isString() || content.text.empty()) return true;
  ++_pieces;
  _onPiece(content.qtext());
  return true;
}

} // namespace orvel
