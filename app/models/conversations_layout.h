#pragma once
// Where the parts of a stored conversations record lie in its text, found
// by one quick pass over the structure without decoding any value: the
// members' keys (decoded) and, per member, the text of each list element
// or of a value that is no list. The pieces can then be decoded apart, on
// several threads. Reading every piece as JSON on its own accepts exactly
// the texts that reading the whole record accepts: the pass checks the
// punctuation between the pieces, and each piece must be one JSON value.
#include <QStringView>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

class ConversationsLayout {
public:
  struct Span {
    qsizetype begin = 0;
    qsizetype end = 0;
  };
  struct Member {
    std::string key; // decoded UTF-8
    bool isList = false;
    std::vector<Span> elements; // a list's elements; else the one value
    Span value;                 // the whole value (a list with its brackets)
  };

  std::vector<Member> members;

  // None when the punctuation is not that of one JSON object (a key that
  // does not decode included).
  static std::optional<ConversationsLayout> of(std::string_view text);
  static std::optional<ConversationsLayout> of(QStringView text);
};

} // namespace orvel
