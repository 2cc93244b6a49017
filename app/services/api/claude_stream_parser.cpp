/*
 * Turns Claude's server-sent event lines into text pieces. LineStreamParser splits the body and
 * calls _handleLine for each line. A JsonFieldProbe pulls four fixed paths (type, delta,
 * delta.text, delta.stop_reason) out of each payload, and field indices follow that order.
 * Returning false from _handleLine stops reading. The piece and malformed counters, kept across
 * lines, let finish fail a stream that produced only garbage.
 */
#include "services/api/claude_stream_parser.h"

#include "services/api/provider_errors.h"
#include "services/api/sse_json.h"

namespace orvel {

ClaudeStreamParser::ClaudeStreamParser(OnPiece onPiece, IsCancelled isCancelled)
    : LineStreamParser(std::move(onPiece), std::move(isCancelled)) {}

void ClaudeStreamParser::finish(bool bodyEnded) {
  _finishLines(bodyEnded);
  // A cancelled stream, or one that gave at least one piece, never fails here, however many chunks
  // were malformed.
  if (_pieces == 0 && _malformed > 0 && !_isCancelled()) {
    throw Exception(QStringLiteral("Claude stream produced no usable content (%1 malformed chunks)").arg(_malformed));
  }
}

bool ClaudeStreamParser::_handleLine(std::string_view line) {
  using namespace sse;
  // Event-name lines, comments and blank lines are skipped without being counted.
  if (!line.starts_with(kDataPrefix)) return true;
  const std::string_view payload = line.substr(kDataPrefix.size());
  if (payload == kDone) return false;

  using Kind = JsonFieldProbe::Kind;
  if (!_probe.parse(payload) || _probe.rootKind() != Kind::object) {
    ++_malformed;
    return true;
  }
  const JsonFieldProbe::Field &type = _probe.field(0);
  // An event without a type is ignored rather than counted as malformed.
  if (type.isAbsent()) return true;
  if (!type.isString()) {
    ++_malformed;
    return true;
  }
  const JsonFieldProbe::Field &delta = _probe.field(1);
  if (type.text == "content_block_delta") {
    if (delta.isAbsent()) return true;
    const JsonFieldProbe::Field &textValue = _probe.field(2);
    // A non-object delta, or a text that is present but not a string, is malformed. A delta with
    // no text at all is skipped quietly.
    if (delta.kind != Kind::object || (!textValue.isAbsent() && !textValue.isString())) {
      ++_malformed;
      return true;
    }
    if (textValue.isAbsent()) return true;
    ++_pieces;
    _onPiece(textValue.qtext());
  } else if (type.text == "message_delta") {
    if (delta.isAbsent()) return true;
    if (delta.kind != Kind::object) {
      ++_malformed;
      return true;
    }
    // A present stop_reason ends reading; other message_delta events change nothing.
    if (!_probe.field(3).isAbsent()) return false;
  } else if (type.text == "error") {
    // The reply broke off upstream: what came so far is not the whole answer.
    throw Exception(QStringLiteral("Claude stream error: ") + claudeStreamErrorDetail(parsePayload(payload)));
  }
  return true;
}

} // namespace orvel
