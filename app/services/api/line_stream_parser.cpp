/*
 * Feeds body pieces through the line splitter into the subclass's handler and sets _ended once a
 * line reports the reply's end, so later pieces and the unterminated remainder are ignored.
 */
#include "services/api/line_stream_parser.h"

namespace orvel {

bool LineStreamParser::feed(QByteArrayView piece) {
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

void LineStreamParser::_finishLines(bool bodyEnded) {
  if (!bodyEnded || _ended) return;
  const std::string_view rest = _lines.finish();
  if (!rest.empty() && !_isCancelled()) _ended = !_handleLine(rest);
}

} // namespace orvel
