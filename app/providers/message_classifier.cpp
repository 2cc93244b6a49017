/*
 * Guesses from a prompt's wording whether it asks for a new image or an edit, and finds the newest
 * image among recent messages. Both intent tests lower-case the text, try plain substrings first,
 * then whole-word patterns built once on first use. The two finders walk the messages newest first
 * over at most 50, look only at image messages, and read a JSON record starting at the content's
 * first brace.
 */
#include "providers/message_classifier.h"

#include "core/json.h"

#include <QRegularExpression>

#include <vector>

namespace orvel {

namespace {

std::vector<QRegularExpression> wholeWords(std::initializer_list<const char *> words) {
  std::vector<QRegularExpression> patterns;
  for (const char *w : words)
    patterns.emplace_back(QStringLiteral("\\b") + QRegularExpression::escape(QString::fromLatin1(w)) + QStringLiteral("\\b"));
  return patterns;
}

bool matches(const QString &lower, std::initializer_list<const char *> phrases, const std::vector<QRegularExpression> &words) {
  for (const char *p : phrases) {
    // Phrases match anywhere in the text, even inside longer words; only the word list needs word
    // boundaries.
    if (lower.contains(QLatin1String(p))) return true;
  }
  for (const QRegularExpression &re : words) {
    if (re.match(lower).hasMatch()) return true;
  }
  return false;
}

std::optional<Json> recordOf(const ChatMessage &message) {
  const qsizetype brace = message.content.indexOf(QLatin1Char('{'));
  if (brace < 0) return std::nullopt;
  // The record is taken to start at the first brace of the content; no brace, no record.
  return parseJsonObject(message.content.mid(brace));
}

template <class F> std::optional<QString> walkImages(const QList<ChatMessage> &messages, F pick) {
  // With 120 messages the walk covers indices 119 down to 70; with fewer than 50 it covers them
  // all.
  const qsizetype stop = std::max<qsizetype>(0, messages.size() - 50);
  for (qsizetype i = messages.size() - 1; i >= stop; --i) {
    const ChatMessage &m = messages[i];
    if (!m.isImageMessage.value_or(false)) continue;
    // The first image message that yields a value ends the walk; one that yields nothing lets
    // older ones be tried.
    if (std::optional<QString> found = pick(m)) return found;
  }
  return std::nullopt;
}

std::optional<QString> textAt(const Json &object, const char *key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  QString text = QString::fromStdString(it->get<std::string>());
  // An empty string counts as missing, so an image with an empty "url" lets the walk go on to
  // older images.
  if (text.isEmpty()) return std::nullopt;
  return text;
}

} // namespace

bool MessageClassifier::isImageGenerationRequest(const QString &text) {
  static const auto words = wholeWords({"draw", "visual", "design"});
  return matches(text.toLower(),
                 {"generate image", "create image", "make image", "draw image", "draw me", "generate picture", "create picture",
                  "make picture", "image of", "picture of", "photo of", "illustration", "artwork", "visualize"},
                 words);
}

bool MessageClassifier::isImageEditIntent(const QString &text) {
  static const auto words =
      wholeWords({"make", "change", "add", "remove", "more", "less", "different", "instead", "replace", "turn"});
  // No phrases: an edit is recognised by these words alone, so any prompt containing "make"
  // counts.
  return matches(text.toLower(), {}, words);
}

std::optional<QString> MessageClassifier::findLastImageUrl(const QList<ChatMessage> &messages) {
  return walkImages(messages, [](const ChatMessage &m) -> std::optional<QString> {
    // An address set on the message wins over the record's "url".
    if (m.mediaUrl && !m.mediaUrl->isEmpty()) return *m.mediaUrl;
    const std::optional<Json> record = recordOf(m);
    if (!record) return std::nullopt;
    return textAt(*record, "url");
  });
}

std::optional<QString> MessageClassifier::findLastGptImageData(const QList<ChatMessage> &messages) {
  return walkImages(messages, [](const ChatMessage &m) -> std::optional<QString> {
    const std::optional<Json> record = recordOf(m);
    if (!record) return std::nullopt;
    const std::optional<QString> type = textAt(*record, "type");
    // Only GPT-made or GPT-edited images count, and their "path" is returned, not an address.
    if (!type || (*type != QLatin1String("gpt-image") && *type != QLatin1String("gpt-image-edited"))) return std::nullopt;
    return textAt(*record, "path");
  });
}

} // namespace orvel
