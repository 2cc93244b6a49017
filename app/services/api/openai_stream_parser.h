#pragma once
// Reads the Chat Completions stream: lines end in "\n" only, each trimmed;
// "[DONE]" is skipped (it does not end the stream), an error event without
// choices fails it, and a body that gave no piece fails with the reason
// found in its raw text. An unfinished last line is not read.
#include "services/api/json_field_probe.h"
#include "services/api/sse_line_splitter.h"
#include "services/api/stream_body_parser.h"

#include <QString>

#include <functional>
#include <string>

namespace orvel {

class OpenAIStreamParser final : public StreamBodyParser {
public:
  OpenAIStreamParser(OnPiece onPiece, IsCancelled isCancelled);

  // One body piece; false when reading should stop (a cancel). Throws on
  // invalid UTF-8 and on an in-stream error event.
  bool feed(QByteArrayView piece) override;
  // Reading stopped; bodyEnded when the body itself ended.
  void finish(bool bodyEnded) override;

  int pieceCount() const { return _pieces; }

  // The reason named by a body that carried no piece ("empty_stream" when
  // it names none).
  static QString noContentReason(std::string_view rawBody);

private:
  void _handleLine(std::string_view line);

  OnPiece _onPiece;
  IsCancelled _isCancelled;
  SseLineSplitter _lines{SseLineSplitter::LineEnds::NewlineOnly};
  JsonFieldProbe _probe{{"error"}, {"choices"}, {"choices", "[0]", "delta", "content"}};
  std::string _raw; // the body so far, kept only until the first piece
  int _pieces = 0;
};

} // namespace orvel
