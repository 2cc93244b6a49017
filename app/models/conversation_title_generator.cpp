/*
 * Derives a short title from a conversation's first user message, or else from the model's name
 * followed by " Chat". generateTitleFromMessages tries the image rule first, then the programming
 * rule. Failing both, it strips a leading filler phrase and cuts long text at a blank. Matching
 * works on a lower-cased copy, by substring or by prefix, but the kept text comes from the message
 * as typed whenever a prefix matched.
 */
#include "models/conversation_title_generator.h"

#include "models/ai_service.h"
#include "models/text_cut.h"

#include <QRegularExpression>

#include <array>

namespace orvel {

namespace {

// A text longer than kMaxTitleLength is cut to at most kTitleCut characters. With the three dots
// added, that is at most 50.
constexpr qsizetype kMaxTitleLength = 50;
constexpr qsizetype kTitleCut = 47;
// A blank at this index or earlier is not used as the cut point, so a title is never cut back that
// short.
constexpr qsizetype kMinBlankCut = 20;
constexpr qsizetype kMaxTopicLength = 50;

// Any character but a line terminator, as "." matches in the patterns' own
// (ECMAScript) dialect.
#define ANY "[^\\n\\r\\x{2028}\\x{2029}]"

// A plain substring test, so "class" also matches inside "classic".
bool containsAny(const QString &lower, std::initializer_list<const char *> words) {
  for (const char *word : words)
    if (lower.contains(QLatin1String(word))) return true;
  return false;
}

// The text after the first matching prefix of the lower-cased copy, taken
// from the text as typed; none when no prefix matches.
std::optional<QString> afterPrefix(const QString &text, const QString &lower, std::initializer_list<const char *> prefixes) {
  // Prefixes are tried in list order, so a longer prefix has to come before a shorter one that
  // starts it, as "tell me about" comes before "tell me".
  for (const char *prefix : prefixes) {
    const QLatin1String p(prefix);
    if (lower.startsWith(p)) return text.mid(p.size()).trimmed();
  }
  return std::nullopt;
}

} // namespace

// An unknown type gives plain "Chat".
QString ConversationTitleGenerator::fallbackTitle(AIServiceType aiServiceType) {
  for (const AIService &service : AIService::getAllServices())
    if (service.type() == aiServiceType) return service.name() + QStringLiteral(" Chat");
  return QStringLiteral("Chat");
}

QString ConversationTitleGenerator::generateTitleFromMessages(const QList<ChatMessage> &messages, AIServiceType aiServiceType) {
  const QString fallback = fallbackTitle(aiServiceType);
  if (messages.isEmpty()) return fallback;
  // When no message is a user message, the first message is used, so a conversation of AI replies
  // alone is titled from its first reply.
  const ChatMessage *first = &messages.first();
  for (const ChatMessage &m : messages) {
    if (m.type == MessageType::user) {
      first = &m;
      break;
    }
  }
  const QString content = first->content.trimmed();
  if (content.isEmpty()) return fallback;
  // The image rule comes first, so "create image of a python" gets an image title, not a code
  // topic.
  if (isImageRequest(content)) return extractImagePrompt(content);
  if (isCodeRequest(content)) return extractCodeTopic(content);

  QString cleaned = cleanMessageContent(content);
  if (cleaned.size() > kMaxTitleLength) {
    // lastIndexOf searches back from index 47. Example: a 60-character text whose last blank
    // before 47 is at index 30 becomes its first 30 characters plus "...". If that blank is at 15,
    // the text is cut at 47, mid-word.
    const qsizetype blank = cleaned.lastIndexOf(QLatin1Char(' '), kTitleCut);
    const qsizetype cut = (blank < 0 || blank <= kMinBlankCut) ? kTitleCut : blank;
    cleaned = leftAtCodePoint(cleaned, cut) + QStringLiteral("...");
  }
  return cleaned.isEmpty() ? fallback : cleaned;
}

bool ConversationTitleGenerator::isImageRequest(const QString &text) {
  return containsAny(text.toLower(), {"generate image", "create image", "draw me", "make an image", "picture of", "photo of",
                                      "illustration of", "design a"});
}

QString ConversationTitleGenerator::extractImagePrompt(const QString &text) {
  const QString lower = text.toLower();
  // With no leading prefix, the whole lower-cased text becomes the prompt: "A photo of cats" gives
  // "Image: " plus the upperFirst of "a photo of cats". "Draw me" alone leaves an empty prompt and
  // gives "Image generation".
  const QString prompt = afterPrefix(text, lower,
                                     {"generate an image of", "generate image of", "create an image of", "create image of",
                                      "draw me", "make an image of", "picture of", "photo of", "illustration of", "design a"})
                             .value_or(lower);
  if (prompt.isEmpty()) return QStringLiteral("Image generation");
  return QStringLiteral("Image: ") + upperFirst(prompt);
}

bool ConversationTitleGenerator::isCodeRequest(const QString &text) {
  return containsAny(text.toLower(), {"code",   "function", "class",     "method", "qt",         "c++",        "javascript",
                                      "python", "react",    "css",       "html",   "api",        "database",   "algorithm",
                                      "debug",  "error",    "implement", "build",  "create app", "programming"});
}

QString ConversationTitleGenerator::extractCodeTopic(const QString &text) {
  // The patterns are compiled once and tried in order; the first non-empty capture wins. The lazy
  // captures end at the first question mark or at the end of the text, and the third pattern takes
  // what comes before " in <language>". Example: "How to parse JSON in Qt?" captures "parse JSON
  // in Qt" with the first pattern.
  static const std::array<QRegularExpression, 3> patterns = {
      QRegularExpression(QStringLiteral("(?:how to|help me|help with) (" ANY "+?)(?:\\?|\\z)"),
                         QRegularExpression::CaseInsensitiveOption),
      QRegularExpression(QStringLiteral("(?:build|create|implement|make) (?:a |an )?(" ANY "+?)(?:\\?|\\z)"),
                         QRegularExpression::CaseInsensitiveOption),
      QRegularExpression(QStringLiteral("(" ANY "+?) in (?:qt|c\\+\\+|javascript|python)"),
                         QRegularExpression::CaseInsensitiveOption),
  };
  for (const QRegularExpression &pattern : patterns) {
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) continue;
    const QString topic = match.captured(1).trimmed();
    if (topic.isEmpty()) continue;
    return upperFirst(leftAtCodePoint(topic, kMaxTopicLength));
  }
  // When no pattern gives a topic, the filler rule applies, without the length cut that
  // generateTitleFromMessages applies to its own cleaned text.
  return cleanMessageContent(text);
}

QString ConversationTitleGenerator::cleanMessageContent(const QString &text) {
  // Only a trailing run of ? and ! is removed. Example: "Explain recursion?!" loses the "explain"
  // prefix and the marks, which leaves "recursion".
  static const QRegularExpression trailingMarks(QStringLiteral("[?!]+\\z"));
  const QString trimmed = text.trimmed();
  const QString lower = trimmed.toLower();
  QString result = afterPrefix(trimmed, lower,
                               {"tell me about", "tell me", "can you help me", "can you", "please help me", "please", "how do i",
                                "how to", "how can i", "what is", "what are", "explain", "help me with", "help me",
                                "i need help with", "i need", "show me", "teach me"})
                       .value_or(lower);
  result.remove(trailingMarks);
  // A text that is only a filler phrase and marks, such as "Please?", is returned as given rather
  // than as an empty title.
  if (result.isEmpty()) return text;
  return upperFirst(result);
}

#undef ANY

} // namespace orvel
