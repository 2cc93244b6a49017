#pragma once
// Splits a streamed response body into lines while checking that it is
// strict UTF-8. Lines are handed out as views into the piece (or into the
// carry-over of an unfinished line), so no copy is made on the common path.
// A line end is never part of a multi-byte sequence, so bytes split safely.
#include "services/api/format_exception.h"
#include "services/api/utf8_validator.h"

#include <QByteArrayView>

#include <cstring>
#include <string>
#include <string_view>

namespace orvel {

class SseLineSplitter {
public:
  enum class LineEnds {
    Any,         // "\n", "\r\n" or a bare "\r", also across pieces
    NewlineOnly, // "\n" alone; a "\r" stays in the line
  };

  explicit SseLineSplitter(LineEnds ends) : _ends(ends) {}

  // Checks the piece (FormatException on invalid UTF-8), then calls
  // onLine(std::string_view) for every line it completes. onLine returns
  // false to stop; feed then returns false and the rest of the piece is
  // dropped.
  template <class OnLine> bool feed(QByteArrayView piece, OnLine &&onLine) {
    const char *data = piece.data();
    const std::size_t size = static_cast<std::size_t>(piece.size());
    if (!_utf8.feed(data, size)) throw FormatException(QStringLiteral("Invalid UTF-8 in response body"));
    std::size_t pos = 0;
    if (_skipLf && size > 0) {
      _skipLf = false;
      if (data[0] == '\n') pos = 1;
    }
    while (pos < size) {
      const std::size_t end = _findLineEnd(data, pos, size);
      if (end == size) {
        _carry.append(data + pos, size - pos);
        return true;
      }
      bool keepGoing;
      if (_carry.empty()) {
        keepGoing = onLine(std::string_view(data + pos, end - pos));
      } else {
        _carry.append(data + pos, end - pos);
        keepGoing = onLine(std::string_view(_carry));
        _carry.clear();
      }
      pos = end + 1;
      if (data[end] == '\r') {
        if (pos < size) {
          if (data[pos] == '\n') ++pos;
        } else {
          _skipLf = true;
        }
      }
      if (!keepGoing) return false;
    }
    return true;
  }

  // The body ended: fails on a truncated UTF-8 sequence and returns the
  // unfinished last line (empty when the body ended with a line end).
  std::string_view finish() {
    if (!_utf8.complete()) throw FormatException(QStringLiteral("Unfinished UTF-8 sequence at the end of the response body"));
    return std::string_view(_carry);
  }

  // The unfinished line so far.
  std::string_view carry() const { return std::string_view(_carry); }

private:
  std::size_t _findLineEnd(const char *data, std::size_t from, std::size_t size) const {
    if (_ends == LineEnds::NewlineOnly) {
      const void *hit = std::memchr(data + from, '\n', size - from);
      return hit ? static_cast<std::size_t>(static_cast<const char *>(hit) - data) : size;
    }
    for (std::size_t i = from; i < size; ++i) {
      const char c = data[i];
      if (c == '\n' || c == '\r') return i;
    }
    return size;
  }

  LineEnds _ends;
  Utf8Validator _utf8;
  std::string _carry;
  bool _skipLf = false; // the previous piece ended in "\r"
};

} // namespace orvel
