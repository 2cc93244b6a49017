/*
 * Checks a whole JSON text in one pass and copies out only the values found at the probe's paths.
 * JsonFieldProbe::parse resets the fields and runs a scanner, which writes straight into the
 * probe's fields and root kind through friendship. Each container pushes a Frame that holds its
 * current key or element index. Every value start calls _begin, which compares the frame chain
 * with each path to record a kind and, for strings, to choose the buffer that gets the decoded
 * text.
 */
#include "services/api/json_field_probe.h"
#include "bounded_json_builder.h"

namespace orvel {

// A strict JSON scanner (RFC 8259; the text is already known to be UTF-8)
// that keeps only the values at the probe's paths.
class JsonFieldProbeScanner {
public:
  using Kind = JsonFieldProbe::Kind;

  JsonFieldProbeScanner(JsonFieldProbe &probe, std::string_view text)
      : _probe(probe), _p(text.data()), _end(text.data() + text.size()) {}

  // Succeeds only when there is exactly one value with nothing but whitespace after it, so "{} x"
  // or "1 2" fails.
  bool run() {
    if (!_value()) return false;
    _ws();
    return _p == _end;
  }

private:
  struct Frame {
    bool isArray;
    std::string key;
    int index;
  };
  enum class Match { none, prefix, exact };
  static constexpr std::size_t kMaxDepth = bounded_json::kMaxDepth;

  void _ws() {
    while (_p < _end && (*_p == ' ' || *_p == '\n' || *_p == '\r' || *_p == '\t')) ++_p;
  }

  // Walks the enclosing frames depth by depth. A "[0]" segment needs an array frame that is still
  // on its first element; any other segment needs an object frame whose current key equals it.
  // Fewer frames than segments means the value being begun is an ancestor of the target.
  Match _match(const std::vector<JsonFieldProbe::Segment> &path) const {
    if (_frames.size() > path.size()) return Match::none;
    for (std::size_t d = 0; d < _frames.size(); ++d) {
      const Frame &f = _frames[d];
      if (path[d].firstElement) {
        if (!f.isArray || f.index != 0) return Match::none;
      } else if (f.isArray || f.key != path[d].key) {
        return Match::none;
      }
    }
    return _frames.size() == path.size() ? Match::exact : Match::prefix;
  }

  // Marks the value starting here; returns the field that wants its text.
  JsonFieldProbe::Field *_begin(Kind kind) {
    // The top-level value has no enclosing frame, so it only sets the root kind.
    if (_frames.empty()) {
      _probe._root = kind;
      return nullptr;
    }
    JsonFieldProbe::Field *wanted = nullptr;
    for (std::size_t i = 0; i < _probe._paths.size(); ++i) {
      const Match m = _match(_probe._paths[i]);
      if (m == Match::none) continue;
      auto &field = _probe._fields[i];
      // Both kinds of match clear the field. Take path {"a","b"} in {"a":{"b":1},"a":2}: the
      // second "a" is a prefix match, so the field ends absent rather than a number.
      field.text.clear();
      // A repeated key replaces what an earlier value held below it.
      field.kind = m == Match::exact ? kind : Kind::absent;
      // Only an exact string match receives decoded text; other kinds keep just their kind.
      if (m == Match::exact && kind == Kind::string) wanted = &field;
    }
    return wanted;
  }

  bool _value() {
    _ws();
    if (_p >= _end) return false;
    switch (*_p) {
    case '{': return _object();
    case '[': return _array();
    case '"': {
      JsonFieldProbe::Field *field = _begin(Kind::string);
      ++_p;
      return _string(field ? &field->text : nullptr);
    }
    case 't': _begin(Kind::boolean); return _literal("true");
    case 'f': _begin(Kind::boolean); return _literal("false");
    case 'n': _begin(Kind::null); return _literal("null");
    default: _begin(Kind::number); return _number();
    }
  }

  bool _literal(std::string_view word) {
    if (static_cast<std::size_t>(_end - _p) < word.size() || std::string_view(_p, word.size()) != word) return false;
    _p += word.size();
    return true;
  }

  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  // Follows the JSON number grammar: an optional minus, then a lone 0 or digits not starting with
  // 0, then an optional fraction and exponent that each need a digit. "-0.5e+3" passes, "1." and
  // "1e" fail here, and "01" stops after the 0 so the caller fails on the 1.
  bool _number() {
    if (_p < _end && *_p == '-') ++_p;
    if (_p >= _end) return false;
    if (*_p == '0') {
      ++_p;
    } else if (isDigit(*_p)) {
      while (_p < _end && isDigit(*_p)) ++_p;
    } else {
      return false;
    }
    if (_p < _end && *_p == '.') {
      ++_p;
      if (_p >= _end || !isDigit(*_p)) return false;
      while (_p < _end && isDigit(*_p)) ++_p;
    }
    if (_p < _end && (*_p == 'e' || *_p == 'E')) {
      ++_p;
      if (_p < _end && (*_p == '+' || *_p == '-')) ++_p;
      if (_p >= _end || !isDigit(*_p)) return false;
      while (_p < _end && isDigit(*_p)) ++_p;
    }
    return true;
  }

  // Reads exactly four hex digits, most significant first, so "00e9" gives 0xE9.
  bool _hex4(unsigned &out) {
    if (_end - _p < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *_p++;
      out <<= 4;
      if (c >= '0' && c <= '9') out |= unsigned(c - '0');
      else if (c >= 'a' && c <= 'f') out |= unsigned(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') out |= unsigned(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  // Picks 1 to 4 UTF-8 bytes by the range of the code point; 0xE9 becomes 0xC3 0xA9.
  static void putUtf8(std::string &out, unsigned cp) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }

  // After the opening quote; out (when set) gets the decoded text.
  bool _string(std::string *out) {
    while (true) {
      const char *start = _p;
      while (_p < _end && *_p != '"' && *_p != '\\' && static_cast<unsigned char>(*_p) >= 0x20) ++_p;
      if (out) out->append(start, static_cast<std::size_t>(_p - start));
      if (_p >= _end || static_cast<unsigned char>(*_p) < 0x20) return false;
      if (*_p == '"') {
        ++_p;
        return true;
      }
      ++_p; // backslash
      if (_p >= _end) return false;
      const char e = *_p++;
      char plain = 0;
      switch (e) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': {
        unsigned cp;
        if (!_hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false; // a lone low surrogate
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          unsigned low;
          if (_end - _p < 6 || _p[0] != '\\' || _p[1] != 'u') return false;
          _p += 2;
          if (!_hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out) putUtf8(*out, cp);
        continue;
      }
      default: return false;
      }
      if (out) *out += plain;
    }
  }

  bool _object() {
    // _begin runs before the push, so it sees the frames around this object; the depth check comes
    // before the push, so nesting stops at kMaxDepth.
    _begin(Kind::object);
    if (_frames.size() >= kMaxDepth) return false;
    ++_p;
    _frames.push_back(Frame{false, {}, 0});
    _ws();
    if (_p < _end && *_p == '}') {
      ++_p;
      return _close();
    }
    while (true) {
      _ws();
      if (_p >= _end || *_p != '"') return false;
      ++_p;
      // The key lives in this object's frame so values under it match against it; each member
      // overwrites it.
      std::string &key = _frames.back().key;
      key.clear();
      if (!_string(&key)) return false;
      _ws();
      if (_p >= _end || *_p != ':') return false;
      ++_p;
      if (!_value()) return false;
      _ws();
      if (_p >= _end) return false;
      if (*_p == ',') {
        ++_p;
        continue;
      }
      if (*_p != '}') return false;
      ++_p;
      return _close();
    }
  }

  bool _array() {
    _begin(Kind::array);
    if (_frames.size() >= kMaxDepth) return false;
    ++_p;
    _frames.push_back(Frame{true, {}, 0});
    _ws();
    if (_p < _end && *_p == ']') {
      ++_p;
      return _close();
    }
    while (true) {
      if (!_value()) return false;
      // The index counts finished elements, so it is 0 only while the first element is being read.
      ++_frames.back().index;
      _ws();
      if (_p >= _end) return false;
      if (*_p == ',') {
        ++_p;
        continue;
      }
      if (*_p != ']') return false;
      ++_p;
      return _close();
    }
  }

  bool _close() {
    _frames.pop_back();
    return true;
  }

  JsonFieldProbe &_probe;
  const char *_p;
  const char *_end;
  std::vector<Frame> _frames;
};

// A "[0]" segment becomes a first-element marker with an empty key; fields are sized to the paths,
// so field(i) belongs to path i.
JsonFieldProbe::JsonFieldProbe(std::initializer_list<std::initializer_list<const char *>> paths) {
  for (const auto &path : paths) {
    std::vector<Segment> segments;
    for (const char *s : path) {
      const std::string_view name(s);
      segments.push_back(Segment{name == "[0]", name == "[0]" ? std::string() : std::string(name)});
    }
    _paths.push_back(std::move(segments));
  }
  _fields.resize(_paths.size());
}

bool JsonFieldProbe::parse(std::string_view payload) {
  // Everything is reset first, so a value seen in the previous payload does not carry over into
  // this one.
  for (auto &f : _fields) {
    f.kind = Kind::absent;
    f.text.clear();
  }
  _root = Kind::absent;
  JsonFieldProbeScanner scanner(*this, payload);
  return scanner.run();
}

} // namespace orvel
