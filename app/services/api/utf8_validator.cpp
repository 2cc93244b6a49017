/*
 * Checks strict UTF-8 incrementally. _needed, _low and _high carry across feed calls, so a
 * sequence split between pieces is still checked. Once a failure is seen, every later feed returns
 * false at once.
 */
#include "services/api/utf8_validator.h"

#include <cstring>

namespace orvel {

bool Utf8Validator::feed(const char *data, std::size_t size) {
  if (_failed) return false;
  const auto *p = reinterpret_cast<const std::uint8_t *>(data);
  const auto *end = p + size;
  while (p < end) {
    if (_needed == 0) {
      // Runs of ASCII, eight bytes at a time.
      while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        // Any byte with its high bit set stops the fast path, and bytes are then checked one by
        // one.
        if (word & 0x8080808080808080ULL) break;
        p += 8;
      }
      if (p >= end) break;
      const std::uint8_t b = *p++;
      if (b < 0x80) continue;
      // These bounds apply only to the next continuation byte, and lead bytes E0, ED, F0 and F4
      // narrow them.
      _low = 0x80;
      _high = 0xBF;
      // C0, C1, F5 to FF and stray continuation bytes (80 to BF) used as leads all fall to the
      // failure branch.
      if (b >= 0xC2 && b <= 0xDF) {
        _needed = 1;
      } else if (b >= 0xE0 && b <= 0xEF) {
        _needed = 2;
        if (b == 0xE0) _low = 0xA0;  // overlong
        if (b == 0xED) _high = 0x9F; // surrogates
      } else if (b >= 0xF0 && b <= 0xF4) {
        _needed = 3;
        if (b == 0xF0) _low = 0x90;  // overlong
        if (b == 0xF4) _high = 0x8F; // above U+10FFFF
      } else {
        _failed = true;
        return false;
      }
    } else {
      const std::uint8_t b = *p++;
      if (b < _low || b > _high) {
        _failed = true;
        return false;
      }
      // Only the first continuation byte has a narrowed range. For example, ED 9F BF passes, while
      // ED A0 80 fails at A0.
      _low = 0x80;
      _high = 0xBF;
      --_needed;
    }
  }
  // This returns true even in the middle of a sequence, because a truncated ending is checked
  // separately at the body's end.
  return true;
}

} // namespace orvel
