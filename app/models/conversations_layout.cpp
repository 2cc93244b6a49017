/*
 * Scans the text of one JSON object once, as UTF-8 bytes or as UTF-16, and records where each
 * member's value and each list element lie, decoding only the keys. Scanner is templated on the
 * view type, and _at and _piece hide the difference. UTF-8 is scanned byte by byte; every byte of
 * a multi-byte character is 0x80 or above, so it never matches the ASCII punctuation. run walks
 * the top-level members, while _value finds where a value ends by counting brackets outside
 * strings and leaves the value's inner syntax to a later parse of its piece.
 */
#include "models/conversations_layout.h"

#include "core/json.h"

#include <QString>

#include <type_traits>

namespace orvel {

namespace {

// Gives a key's UTF-8 text to parseJson. A UTF-8 view is returned as it is; a UTF-16 view is
// converted into the caller's buffer, which must outlive the returned view.
std::string_view utf8Of(std::string_view text, std::string &) { return text; }
std::string_view utf8Of(QStringView text, std::string &buffer) {
  buffer = text.toUtf8().toStdString();
  return buffer;
}

template <class View> class Scanner {
public:
  explicit Scanner(View text) : _t(text), _n(qsizetype(text.size())) {}

  // Spans are offsets in the view's own units, bytes or UTF-16 code units. Example: {"a":[1,2]}
  // gives one member with key a and isList set, elements at 6..7 and 8..9, and value 5..10, which
  // covers the brackets.
  std::optional<ConversationsLayout> run() {
    ConversationsLayout layout;
    _skipByteOrderMark();
    _ws();
    if (!_take('{')) return std::nullopt;
    _ws();
    if (!_take('}')) {
      for (;;) {
        ConversationsLayout::Member member;
        if (!_key(member.key)) return std::nullopt;
        _ws();
        if (!_take(':')) return std::nullopt;
        _ws();
        member.value.begin = _p;
        // A list is split into its elements, and an empty list gives none. A value that is no list
        // is still stored as its single element, so that it is parsed later too.
        if (_take('[')) {
          member.isList = true;
          _ws();
          if (!_take(']')) {
            for (;;) {
              const std::optional<ConversationsLayout::Span> element = _value();
              if (!element) return std::nullopt;
              member.elements.push_back(*element);
              if (_take(',')) {
                _ws();
                continue;
              }
              if (_take(']')) break;
              return std::nullopt;
            }
          }
          member.value.end = _p;
        } else {
          const std::optional<ConversationsLayout::Span> value = _value();
          if (!value) return std::nullopt;
          member.elements.push_back(*value);
          member.value = *value;
        }
        layout.members.push_back(std::move(member));
        _ws();
        if (_take(',')) {
          _ws();
          continue;
        }
        if (_take('}')) break;
        return std::nullopt;
      }
    }
    _ws();
    // Anything other than whitespace after the closing brace rejects the text.
    if (_p != _n) return std::nullopt;
    return layout;
  }

private:
  char16_t _at(qsizetype i) const {
    // The byte is widened as unsigned, so each byte maps to a value from 0 to 255.
    if constexpr (std::is_same_v<View, std::string_view>) return char16_t(static_cast<unsigned char>(_t[std::size_t(i)]));
    else return _t[i].unicode();
  }

  View _piece(qsizetype begin, qsizetype end) const {
    if constexpr (std::is_same_v<View, std::string_view>) return _t.substr(std::size_t(begin), std::size_t(end - begin));
    else return _t.sliced(begin, end - begin);
  }

  void _skipByteOrderMark() {
    // As the parser does at the very start of a UTF-8 text.
    if constexpr (std::is_same_v<View, std::string_view>) {
      if (_t.substr(0, 3) == "\xEF\xBB\xBF") _p = 3;
    } else {
      if (_n > 0 && _at(0) == 0xFEFF) _p = 1;
    }
  }

  void _ws() {
    while (_p < _n) {
      const char16_t c = _at(_p);
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++_p;
    }
  }

  bool _take(char c) {
    if (_p < _n && _at(_p) == char16_t(c)) {
      ++_p;
      return true;
    }
    return false;
  }

  // Index just past the string that starts at i, or _n when it never ends.
  qsizetype _stringEnd(qsizetype i) const {
    // A backslash skips the unit after it, so an escaped quote does not end the string. The escape
    // itself is only checked when the piece is parsed.
    for (++i; i < _n; ++i) {
      const char16_t c = _at(i);
      if (c == '"') return i + 1;
      if (c == '\\') ++i;
    }
    return _n;
  }

  // The key is decoded with its quotes through parseJson, so escapes in keys are resolved, and a
  // key that fails to decode rejects the whole layout.
  bool _key(std::string &out) {
    if (_p >= _n || _at(_p) != '"') return false;
    const qsizetype end = _stringEnd(_p);
    std::string buffer;
    const std::optional<Json> key = parseJson(utf8Of(_piece(_p, end), buffer));
    if (!key || !key->is_string()) return false;
    out = key->template get<std::string>();
    _p = end;
    return true;
  }

  // The value from here to the next comma or closing bracket outside any
  // string or nested value, without the whitespace around it.
  std::optional<ConversationsLayout::Span> _value() {
    const qsizetype begin = _p;
    // Only what starts a JSON value (a byte order mark here is no value,
    // though the parser would skip it at the start of a piece).
    if (_p >= _n) return std::nullopt;
    const char16_t first = _at(_p);
    // Only the first character is checked: a bare x or an empty value before a comma gives none
    // here, while something like tru is caught when its piece is parsed.
    if (!(first == '{' || first == '[' || first == '"' || first == '-' || (first >= '0' && first <= '9') || first == 't' ||
          first == 'f' || first == 'n'))
      return std::nullopt;
    int depth = 0;
    qsizetype i = _p;
    while (i < _n) {
      const char16_t c = _at(i);
      if (c == '"') {
        i = _stringEnd(i);
        continue;
      }
      // Depth counts brackets of both kinds without pairing them; a mismatch inside a value is
      // left to the parse of its piece.
      if (c == '{' || c == '[') ++depth;
      else if (c == '}' || c == ']') {
        // At depth zero, a closing bracket belongs to the enclosing list or object, so the value
        // ends just before it.
        if (depth == 0) break;
        --depth;
      } else if (c == ',' && depth == 0) break;
      ++i;
    }
    qsizetype end = i;
    // Trailing whitespace is left out of the span, but _p stays on the comma or bracket, where the
    // caller's _take expects it. "1 ," gives a span of just "1".
    while (end > begin) {
      const char16_t c = _at(end - 1);
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      --end;
    }
    if (end == begin) return std::nullopt;
    _p = i;
    return ConversationsLayout::Span{begin, end};
  }

  View _t;
  qsizetype _n;
  qsizetype _p = 0;
};

} // namespace

std::optional<ConversationsLayout> ConversationsLayout::of(std::string_view text) {
  return Scanner<std::string_view>(text).run();
}

std::optional<ConversationsLayout> ConversationsLayout::of(QStringView text) { return Scanner<QStringView>(text).run(); }

} // namespace orvel
