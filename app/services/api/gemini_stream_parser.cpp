/*
 * Turns a streamed Gemini body into text pieces. feed splits the bytes into newline-ended lines
 * and handles each complete one. finish handles the partial line carried over, and hands it to the
 * tail callback when its JSON fails to decode.
 */
#include "services/api/gemini_stream_parser.h"

#include "services/api/sse_json.h"

namespace orvel {

GeminiStreamParser::GeminiStreamParser(OnPiece onPiece, IsCancelled isCancelled, OnTailParseFailure onTailParseFailure)
    : _onPiece(std::move(onPiece)), _isCancelled(std::move(isCancelled)), _onTailParseFailure(std::move(onTailParseFailure)) {}

bool GeminiStreamParser::feed(QByteArrayView piece) {
  // A cancel stops reading before the piece is split; pieces already delivered stay delivered.
  if (_isCancelled()) return false;
  _lines.feed(piece, [this](std::string_view line) {
    _handleLine(line);
    return true;
  });
  return true;
}

void GeminiStreamParser::finish(bool bodyEnded) {
  if (bodyEnded) _lines.finish();
  std::string_view rest;
  if (_handleLine(_lines.carry(), &rest) == LineResult::Undecodable && _onTailParseFailure) {
    _onTailParseFailure(firstCharsOf(rest));
  }
}

QString GeminiStreamParser::firstCharsOf(std::string_view rest) {
  return QString::fromUtf8(rest.data(), static_cast<qsizetype>(rest.size())).left(200);
}

GeminiStreamParser::LineResult GeminiStreamParser::_handleLine(std::string_view line, std::string_view *restOut) {
  using namespace sse;
  line = trimmed(line);
  // Lines without the data prefix, empty payloads and the done marker are skipped; only finish
  // acts on an Undecodable result, so a bad complete line is dropped without a report.
  if (!line.starts_with(kDataPrefix)) return LineResult::Handled;
  const std::string_view rest = trimmed(line.substr(kDataPrefix.size()));
  if (restOut) *restOut = rest;
  if (rest.empty() || rest == kDone) return LineResult::Handled;
  if (!_probe.parse(rest)) return LineResult::Undecodable;
  const JsonFieldProbe::Field &textValue = _probe.field(0);
  // A text that is not a string, or is empty, gives no piece and is not counted.
  if (!textValue.isString() || textValue.text.empty()) return LineResult::Handled;
  ++_pieces;
  _onPiece(textValue.qtext());
  return LineResult::Handled;
}

} // namespace orvel
