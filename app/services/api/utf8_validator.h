#pragma once
// Incremental strict UTF-8 check: rejects stray continuation bytes, overlong
// forms, surrogates and code points above U+10FFFF; a sequence may be split
// across pieces.
#include <cstddef>
#include <cstdint>

namespace orvel {

class Utf8Validator {
public:
  // False at the first invalid byte (the validator then stays failed).
  bool feed(const char *data, std::size_t size);
  // True when no multi-byte sequence is left unfinished.
  bool complete() const { return !_failed && _needed == 0; }

private:
  bool _failed = false;
  int _needed = 0;          // continuation bytes still expected
  std::uint8_t _low = 0x80; // allowed range of the next continuation byte
  std::uint8_t _high = 0xBF;
};

} // namespace orvel
