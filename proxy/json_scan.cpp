/*
 * Checks JSON text in one forward pass without building a tree, and reports each token with its
 * offset or raw bytes to a JsonHandler. decodeJsonString later resolves the escapes of a string
 * token that pass accepted. Scanner::run drives the pass with an explicit stack of Frames in place
 * of recursion, and calls string, number or literal to move _p past one token at a time. _fault
 * starts as syntax, so a plain failure return reports a syntax fault unless a bound or a refusing
 * handler has set another one first.
 */
#include "json_scan.h"

#include <array>
#include <cstdint>
#include <vector>

namespace orvel::proxy {

namespace {

// Bytes that end the plain run of a string: the quote, the backslash,
// control characters and the start of a multi-byte sequence.
constexpr std::array<bool, 256> kStringStop = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  // Every byte from 0x80 up stops the plain run, so each multi-byte sequence goes through
  // utf8Sequence.
  for (int c = 0x80; c < 0x100; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

bool isHex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

unsigned hexValue(unsigned char c) {
  if (c <= '9') return c - '0';
  // Needs a byte that isHex accepts: OR-ing 0x20 folds 'A'-'F' onto 'a'-'f', so 'C' (0x43) becomes
  // 'c' (0x63) and yields 12.
  return (c | 0x20) - 'a' + 10;
}

class Scanner {
public:
  Scanner(std::string_view text, const JsonLimits &limits, JsonHandler &handler) : _s(text), _limits(limits), _handler(handler) {}

  JsonFault run();

private:
  // There is one Frame per open container; members counts the keys read so far and stays 0 for
  // lists.
  struct Frame {
    bool object;
    std::size_t members;
  };

  unsigned char at(std::size_t i) const { return static_cast<unsigned char>(_s[i]); }
  void skipSpace() {
    while (_p < _s.size()) {
      const unsigned char c = at(_p);
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++_p;
    }
  }
  bool string();
  bool unicodeEscape(unsigned &code);
  bool utf8Sequence();
  bool number();
  bool literal(std::string_view word);
  // Called once as each value starts, containers included, so "[1,2]" counts three values.
  bool countValue() {
    if (++_values <= _limits.maxValues) return true;
    _fault = JsonFault::tooManyValues;
    return false;
  }

  std::string_view _s;
  const JsonLimits &_limits;
  JsonHandler &_handler;
  std::size_t _p = 0;
  std::size_t _values = 0;
  JsonFault _fault = JsonFault::syntax;
  std::vector<Frame> _stack;
};

bool Scanner::unicodeEscape(unsigned &code) {
  // Reads four hex digits at _p into code; _p moves only when all four are valid.
  if (_p + 4 > _s.size()) return false;
  code = 0;
  for (int i = 0; i < 4; ++i) {
    const unsigned char c = at(_p + i);
    if (!isHex(c)) return false;
    code = code * 16 + hexValue(c);
  }
  _p += 4;
  return true;
}

// A well-formed UTF-8 sequence of two to four bytes at _p (RFC 3629).
bool Scanner::utf8Sequence() {
  const unsigned char c = at(_p);
  std::size_t length;
  // Only the second byte gets a narrowed range; the later bytes need only the 10xxxxxx pattern.
  unsigned char low = 0x80, high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    // E0 needs a second byte of A0 or more, so the overlong E0 80 80 fails; likewise F0 needs 90
    // or more, and F4 at most 8F, which caps code points at U+10FFFF.
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F; // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return false;
  }
  if (_p + length > _s.size()) return false;
  const unsigned char second = at(_p + 1);
  if (second < low || second > high) return false;
  for (std::size_t i = 2; i < length; ++i)
    if ((at(_p + i) & 0xC0) != 0x80) return false;
  _p += length;
  return true;
}

// A string token at _p (the opening quote); surrogate escapes must pair up.
bool Scanner::string() {
  ++_p;
  for (;;) {
    while (_p < _s.size() && !kStringStop[at(_p)]) ++_p;
    if (_p >= _s.size()) return false;
    const unsigned char c = at(_p);
    if (c == '"') {
      ++_p;
      return true;
    }
    if (c < 0x20) return false;
    if (c >= 0x80) {
      if (!utf8Sequence()) return false;
      continue;
    }
    // A backslash.
    if (++_p >= _s.size()) return false;
    const unsigned char e = at(_p++);
    if (e == 'u') {
      unsigned code;
      if (!unicodeEscape(code)) return false;
      // A low surrogate with no high surrogate before it fails.
      if (code >= 0xDC00 && code <= 0xDFFF) return false;
      if (code >= 0xD800 && code <= 0xDBFF) {
        if (_p + 2 > _s.size() || at(_p) != '\\' || at(_p + 1) != 'u') return false;
        _p += 2;
        unsigned low;
        if (!unicodeEscape(low) || low < 0xDC00 || low > 0xDFFF) return false;
      }
    } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
      return false;
    }
  }
}

bool Scanner::number() {
  auto digits = [&] {
    const std::size_t start = _p;
    while (_p < _s.size() && at(_p) >= '0' && at(_p) <= '9') ++_p;
    return _p > start;
  };
  if (_p < _s.size() && at(_p) == '-') ++_p;
  if (_p >= _s.size()) return false;
  // A leading zero takes no more digits here; in "01" the 1 is left over, and run then fails on it
  // as a syntax fault.
  if (at(_p) == '0') {
    ++_p;
  } else if (!digits()) {
    return false;
  }
  if (_p < _s.size() && at(_p) == '.') {
    ++_p;
    if (!digits()) return false;
  }
  if (_p < _s.size() && (at(_p) == 'e' || at(_p) == 'E')) {
    ++_p;
    if (_p < _s.size() && (at(_p) == '+' || at(_p) == '-')) ++_p;
    if (!digits()) return false;
  }
  return true;
}

bool Scanner::literal(std::string_view word) {
  // substr clamps at the end of the text, so a cut-off word such as "tru" just compares unequal.
  if (_s.substr(_p, word.size()) != word) return false;
  _p += word.size();
  return true;
}

JsonFault Scanner::run() {
  auto refused = [&] {
    _fault = JsonFault::refused;
    return _fault;
  };
  skipSpace();
  for (;;) {
    // A value is due.
    if (_p >= _s.size()) return _fault;
    if (!countValue()) return _fault;
    const std::size_t start = _p;
    const unsigned char c = at(_p);
    bool closed = false; // a scalar or an empty container has ended
    if (c == '{' || c == '[') {
      const bool object = c == '{';
      // Checked before the push, so with maxDepth 2 the third nested '[' fails with tooDeep.
      if (_stack.size() >= static_cast<std::size_t>(_limits.maxDepth)) return _fault = JsonFault::tooDeep;
      if (!_handler.begin(object, start)) return refused();
      _stack.push_back({object, 0});
      ++_p;
      skipSpace();
      // An empty container opens and closes at once and counts as a finished value in its parent.
      if (_p < _s.size() && at(_p) == (object ? '}' : ']')) {
        ++_p;
        _stack.pop_back();
        if (!_handler.end(object, _p)) return refused();
        closed = true;
      } else if (object) {
        // The first key.
        if (_p >= _s.size() || at(_p) != '"') return _fault;
        const std::size_t keyStart = _p;
        if (!string()) return _fault;
        // Members are counted before the handler sees the key, so the key past maxMembers is never
        // reported.
        if (++_stack.back().members > _limits.maxMembers) return _fault = JsonFault::tooManyMembers;
        if (!_handler.key(_s.substr(keyStart, _p - keyStart))) return refused();
        skipSpace();
        if (_p >= _s.size() || at(_p) != ':') return _fault;
        ++_p;
        skipSpace();
        // Back to the top of the loop, where the member's value is due.
        continue;
      } else {
        // A non-empty list goes straight to the top of the loop for its first element.
        continue;
      }
    } else {
      JsonToken kind;
      bool ok;
      if (c == '"') {
        kind = JsonToken::string;
        ok = string();
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        kind = JsonToken::number;
        ok = number();
      } else {
        kind = JsonToken::literal;
        // No other byte can start a value; a trailing comma as in "[1,]" fails here, because ']'
        // reaches this line.
        ok = c == 't' ? literal("true") : c == 'f' ? literal("false") : c == 'n' ? literal("null") : false;
      }
      if (!ok) return _fault;
      if (!_handler.scalar(kind, _s.substr(start, _p - start))) return refused();
      closed = true;
    }

    // A value has ended: close containers until one takes another member.
    while (closed) {
      skipSpace();
      // With no open container the top-level value is done, and only trailing white space may
      // follow it.
      if (_stack.empty()) return _p == _s.size() ? JsonFault::none : _fault;
      if (_p >= _s.size()) return _fault;
      Frame &frame = _stack.back();
      const unsigned char next = at(_p);
      if (next == ',') {
        ++_p;
        skipSpace();
        // In an object the comma must lead to the next key and colon, counted like the first; in a
        // list the loop reads a value next.
        if (frame.object) {
          if (_p >= _s.size() || at(_p) != '"') return _fault;
          const std::size_t keyStart = _p;
          if (!string()) return _fault;
          if (++frame.members > _limits.maxMembers) return _fault = JsonFault::tooManyMembers;
          if (!_handler.key(_s.substr(keyStart, _p - keyStart))) return refused();
          skipSpace();
          if (_p >= _s.size() || at(_p) != ':') return _fault;
          ++_p;
          skipSpace();
        }
        closed = false;
      } else if (next == (frame.object ? '}' : ']')) {
        ++_p;
        const bool object = frame.object;
        _stack.pop_back();
        if (!_handler.end(object, _p)) return refused();
      } else {
        return _fault;
      }
    }
  }
}

void appendUtf8(std::string &out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Does no checks; callers pass a position where the scan has already found four hex digits.
unsigned hex4(std::string_view s, std::size_t at) {
  unsigned code = 0;
  for (std::size_t i = 0; i < 4; ++i) code = code * 16 + hexValue(static_cast<unsigned char>(s[at + i]));
  return code;
}

} // namespace

JsonFault scanJson(std::string_view text, const JsonLimits &limits, JsonHandler &handler) {
  return Scanner(text, limits, handler).run();
}

std::string decodeJsonString(std::string_view raw) {
  std::string out;
  // Fewer than two bytes cannot hold both quotes, and this yields an empty string.
  if (raw.size() < 2) return out;
  const std::string_view s = raw.substr(1, raw.size() - 2);
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t slash = s.find('\\', i);
    if (slash == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, slash - i));
    // In an accepted token a backslash is always followed by its escape byte, so slash + 1 lies
    // inside the body.
    const char e = s[slash + 1];
    i = slash + 2;
    switch (e) {
    case 'b': out += '\b'; break;
    case 'f': out += '\f'; break;
    case 'n': out += '\n'; break;
    case 'r': out += '\r'; break;
    case 't': out += '\t'; break;
    case 'u': {
      unsigned code = hex4(s, i);
      i += 4;
      if (code >= 0xD800 && code <= 0xDBFF) {
        // The scan has checked that the low half follows.
        code = 0x10000 + ((code - 0xD800) << 10) + (hex4(s, i + 2) - 0xDC00);
        i += 6;
      }
      appendUtf8(out, code);
      break;
    }
    default: out += e; break; // the quote, the backslash, the slash
    }
  }
  return out;
}

} // namespace orvel::proxy
