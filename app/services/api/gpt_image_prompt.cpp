/*
 * Rewrites short follow-up image prompts. When a prompt of at most 100 characters refers back to
 * earlier output or asks for a change, the subject of the newest image request among the last six
 * history messages is put in front of it. Both tests run on the lowercased prompt as plain
 * substring checks. They can therefore fire on words that only contain a cue.
 */
#include "services/api/gpt_image_prompt.h"

#include <algorithm>
#include <initializer_list>

namespace orvel {

namespace {

constexpr int kMaxEnhancedLength = 100;
constexpr int kHistoryWindow = 6;

bool containsAny(const QString &text, std::initializer_list<const char *> needles) {
  return std::any_of(needles.begin(), needles.end(), [&text](const char *n) { return text.contains(QLatin1String(n)); });
}

// "begins with the word": the prompt opens with it and the word ends there,
// at the end of the prompt or before a character that cannot continue a
// word. So "make it blue" and "now, add a hat" count; "maker of clocks",
// "nowhere" and "andromeda" do not.
bool beginsWithWord(const QString &text, QLatin1String word) {
  if (!text.startsWith(word)) return false;
  if (text.size() == word.size()) return true;
  const QChar next = text.at(word.size());
  return !next.isLetterOrNumber() && next != QLatin1Char('_') && !next.isMark();
}

} // namespace

bool GptImagePrompt::refersBack(const QString &lowerPrompt) {
  return containsAny(lowerPrompt, {"it", "that", "this", "them", "those", "the image", "the picture", "same", "similar",
                                   "like before", "previous"});
}

bool GptImagePrompt::asksForChange(const QString &lowerPrompt) {
  static const char *const words[] = {"make", "change", "add",       "remove",  "with", "but", "and",
                                      "more", "less",   "different", "instead", "now",  "also"};
  for (const char *w : words) {
    const QLatin1String word(w);
    if (beginsWithWord(lowerPrompt, word)) return true;
    // Inside the prompt a change word needs a space on each side, so "blue and" at the end does
    // not count unless the word opened the prompt.
    if (lowerPrompt.contains(QLatin1Char(' ') + word + QLatin1Char(' '))) return true;
  }
  return false;
}

std::optional<QString> GptImagePrompt::subjectOf(const QString &userText) {
  // The gate is a lowercase substring test, but the removal below ignores case and takes out every
  // occurrence. Longer phrases go first, so "generate image of" is removed before "generate".
  // "Draw a red car" becomes "a red car".
  if (!containsAny(userText.toLower(), {"generate", "create", "make", "draw", "image", "picture", "photo"})) return std::nullopt;
  QString subject = userText;
  for (const char *phrase : {"generate image of", "create image of", "make image of", "draw image of", "generate", "create",
                             "make", "draw", "image of", "picture of", "photo of"}) {
    subject.remove(QLatin1String(phrase), Qt::CaseInsensitive);
    subject = subject.trimmed();
  }
  return subject;
}

QString GptImagePrompt::enhance(const QString &prompt, const QList<ChatMessage> &history) {
  if (history.isEmpty() || prompt.size() > kMaxEnhancedLength) return prompt;
  const QString lower = prompt.toLower();
  if (!refersBack(lower) && !asksForChange(lower)) return prompt;
  // Only user messages among the last six are checked, newest first; with 4 messages, oldest is 0
  // and all four are checked.
  const qsizetype oldest = std::max<qsizetype>(0, history.size() - kHistoryWindow);
  for (qsizetype i = history.size() - 1; i >= oldest; --i) {
    const ChatMessage &m = history.at(i);
    if (m.type != MessageType::user) continue;
    if (auto subject = subjectOf(m.content)) return *subject + QStringLiteral(", ") + prompt;
  }
  return prompt;
}

} // namespace orvel
