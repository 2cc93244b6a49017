/*
 * Turns a Chat Completions event stream into text pieces. Body pieces are split into lines, and
 * each data payload is probed for three paths; every string at choices[0].delta.content goes to
 * onPiece. The raw body is buffered only until that first piece, so finish can report why a stream
 * that carried no content gave none.
 */
#include "services/api/openai_stream_parser.h"

#include "services/api/provider_errors.h"
#include "services/api/sse_json.h"

namespace orvel {

OpenAIStreamParser::OpenAIStreamParser(OnPiece onPiece, IsCancelled isCancelled)
    : _onPiece(std::move(onPiece)), _isCancelled(std::move(isCancelled)) {}

bool OpenAIStreamParser::feed(QByteArrayView piece) {
  if (_isCancelled()) return false;
  if (_pieces == 0) _raw.append(piece.data(), static_cast<std::size_t>(piece.size()));
  return _lines.feed(piece, [this](std::string_view line) {
    if (_isCancelled()) return false;
    _handleLine(line);
    return true;
  });
}

void OpenAIStreamParser::finish(bool bodyEnded) {
  if (bodyEnded) _lines.finish();
  // A cancelled stream never throws here, and the splitter's unterminated leftover is dropped
  // unread.
  if (_pieces == 0 && !_isCancelled()) {
    throw Exception(QStringLiteral("OpenAI stream returned no content (%1)").arg(noContentReason(_raw)));
  }
}

// Checks reason, then a string error, then error.code, then error.message:
// {"error":{"message":"m"}} gives "m", and a body that is not an object gives "empty_stream".
QString OpenAIStreamParser::noContentReason(std::string_view rawBody) {
  using namespace sse;
  const QString fallback = QStringLiteral("empty_stream");
  const std::string_view body = trimmed(rawBody);
  if (body.empty()) return fallback;
  const Json decoded = parsePayload(body);
  if (!decoded.is_object()) return fallback;
  if (const Json *reason = member(decoded, "reason"); reason && reason->is_string()) return text(*reason);
  const Json *error = member(decoded, "error");
  if (error && error->is_string()) return text(*error);
  if (error && error->is_object()) {
    if (const Json *code = member(*error, "code"); !isAbsent(code)) return looseJsonText(*code);
    if (const Json *message = member(*error, "message"); !isAbsent(message)) return looseJsonText(*message);
  }
  return fallback;
}

void OpenAIStreamParser::_handleLine(std::string_view line) {
  using namespace sse;
  line = trimmed(line);
  if (!line.starts_with(kDataPrefix)) return;
  const std::string_view payload = trimmed(line.substr(kDataPrefix.size()));
  if (payload.empty() || payload == kDone) return;
  if (!_probe.parse(payload) || _probe.rootKind() != JsonFieldProbe::Kind::object) return;
  // Field 0 is error and field 1 is choices. Only an event with a non-null error and no choices is
  // a failure, and only then is the payload fully parsed for its detail, preferring message, then
  // code, then the error itself.
  if (!_probe.field(0).isAbsent() && _probe.field(1).isAbsent()) {
    const Json event = parsePayload(payload);
    const Json *error = member(event, "error");
    QString detail;
    if (error->is_object()) {
      const Json *message = member(*error, "message");
      const Json *code = member(*error, "code");
      detail = !isAbsent(message) ? looseJsonText(*message) : !isAbsent(code) ? looseJsonText(*code) : looseJsonText(*error);
    } else {
      detail = looseJsonText(*error);
    }
    throw Exception(QStringLiteral("OpenAI stream error: ") + detail);
  }
  const JsonFieldProbe::Field &content = _probe.field(2);
  // A null or missing content is skipped and not counted as a piece.
  if (!content.isString()) return;
  ++_pieces;
  // The first piece makes the raw buffer unnecessary, so its memory is released.
  if (_pieces == 1) {
    _raw.clear();
    _raw.shrink_to_fit();
  }
  _onPiece(content.qtext());
}

} // namespace orvel
