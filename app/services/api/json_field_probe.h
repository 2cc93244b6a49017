#pragma once
// Reads a few fields of a streamed event's JSON without building a
// document: the whole payload is still checked as JSON, but only the
// values at the given paths are kept. Paths name object keys, or the
// first element of a list as "[0]".
#include <QString>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

class JsonFieldProbe {
public:
  enum class Kind { absent, null, string, number, boolean, object, array };

  struct Field {
    Kind kind = Kind::absent;
    std::string text; // for a string
    bool isAbsent() const { return kind == Kind::absent || kind == Kind::null; }
    bool isString() const { return kind == Kind::string; }
    QString qtext() const { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
  };

  // Each path as its segments: {"choices", "[0]", "delta", "content"}.
  JsonFieldProbe(std::initializer_list<std::initializer_list<const char *>> paths);

  // False when the payload is no JSON. The fields are those of the last
  // successful parse.
  bool parse(std::string_view payload);
  Kind rootKind() const { return _root; }
  const Field &field(std::size_t index) const { return _fields[index]; }

private:
  friend class JsonFieldProbeScanner;
  struct Segment {
    bool firstElement; // "[0]"
    std::string key;
  };
  std::vector<std::vector<Segment>> _paths;
  std::vector<Field> _fields;
  Kind _root = Kind::absent;
};

} // namespace orvel
