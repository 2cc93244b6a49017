/*
 * Builds what a screen reader says for a chat entry: spokenMessage joins the sender from
 * spokenSender with the body from spokenBody, and spokenExcerpt shortens a text at a word
 * boundary. For a generated image or video reply, the body names the kind of media and, when the
 * content holds a media result record with a non-empty prompt, that prompt. Any other message is
 * read from the text the view shows, with Markdown marks stripped and the attachment's file name
 * added.
 */
#include "views/home/spoken_message.h"

#include "models/media_result_record.h"

#include <QRegularExpression>

namespace orvel {

namespace {

// Readers say the marks of Markdown aloud ("asterisk asterisk"): keep the
// words. Each pattern is linear; a message has no bound, so the work is one
// pass per pattern.
QString plainWords(const QString &markdown) {
  // A fence line (three or more backticks or tildes, up to three spaces in, with any text after)
  // is dropped whole, so the code between fences is read as plain words.
  static const QRegularExpression fence(QStringLiteral("^ {0,3}(`{3,}|~{3,})[^\\n]*$"), QRegularExpression::MultilineOption);
  static const QRegularExpression heading(QStringLiteral("^ {0,3}#{1,6}\\s+"), QRegularExpression::MultilineOption);
  static const QRegularExpression quote(QStringLiteral("^ {0,3}>\\s?"), QRegularExpression::MultilineOption);
  // The marker is replaced by the indent it captured, so a '*' bullet is removed here, while the
  // emphasis pattern below only removes doubled stars.
  static const QRegularExpression bullet(QStringLiteral("^(\\s*)[-*+]\\s+"), QRegularExpression::MultilineOption);
  // Links and images keep only their bracket text, so '[docs](page)' becomes 'docs'.
  static const QRegularExpression link(QStringLiteral("!?\\[([^\\]\\n]*)\\]\\([^)\\n]*\\)"));
  static const QRegularExpression emphasis(QStringLiteral("(\\*\\*|__|~~|`)"));
  static const QRegularExpression spaces(QStringLiteral("\\s+"));
  QString text = markdown;
  // Fences and line-start marks go first, while they still sit at line starts; spaces are
  // collapsed last.
  text.replace(fence, QString());
  text.replace(heading, QString());
  text.replace(quote, QString());
  text.replace(bullet, QStringLiteral("\\1"));
  text.replace(link, QStringLiteral("\\1"));
  text.replace(emphasis, QString());
  return text.replace(spaces, QStringLiteral(" ")).trimmed();
}

} // namespace

QString spokenSender(const ChatMessage &message) {
  if (message.type == MessageType::user) return QStringLiteral("You");
  // Any non-user type counts as a reply, and a reply with no service, or a service with an empty
  // name, is spoken as 'Assistant'.
  return message.aiService && !message.aiService->name().isEmpty() ? message.aiService->name() : QStringLiteral("Assistant");
}

QString spokenBody(const ChatMessage &message, const QString &shownText) {
  // Both media flags are optional, and an unset flag counts as false.
  const bool video = message.isVideoMessage.value_or(false);
  if (message.type == MessageType::ai && (video || message.isImageMessage.value_or(false))) {
    QString what = video ? QStringLiteral("Generated video") : QStringLiteral("Generated image");
    // The prompt is added only if the content holds a record with a string 'prompt' that is not
    // blank after simplified collapses its whitespace; otherwise the body is just 'Generated
    // video' or 'Generated image'.
    if (const auto found = MediaResultRecord::find(message.content)) {
      const auto prompt = found->record.find("prompt");
      if (prompt != found->record.end() && prompt->is_string()) {
        const QString asked = QString::fromStdString(prompt->get<std::string>()).simplified();
        if (!asked.isEmpty()) what += QStringLiteral(" of ") + asked;
      }
    }
    return what;
  }
  QString body = plainWords(shownText);
  // The attachment name is added even to an empty text, which gives '(attached
  // quarterly-report.pdf)' on its own.
  if (message.attachment && !message.attachment->fileName.isEmpty())
    body +=
        (body.isEmpty() ? QString() : QStringLiteral(" ")) + QStringLiteral("(attached %1)").arg(message.attachment->fileName);
  return body;
}

QString spokenMessage(const ChatMessage &message, const QString &shownText) {
  const QString body = spokenBody(message, shownText);
  // An empty body is spoken as '(empty)', so an empty reply still says who wrote it, as in
  // 'Assistant: (empty)'.
  return spokenSender(message) + QStringLiteral(": ") + (body.isEmpty() ? QStringLiteral("(empty)") : body);
}

QString spokenExcerpt(const QString &text, int maxChars) {
  if (text.size() <= maxChars) return text;
  // The cut goes at the last space at or before maxChars, unless that space lies before the
  // halfway mark or there is none (-1); then the cut falls hard at maxChars. With 60, a space at
  // 52 keeps 52 characters plus '…', while a last space at 20 gives a hard cut at 60.
  int cut = text.lastIndexOf(QLatin1Char(' '), maxChars);
  if (cut < maxChars / 2) cut = maxChars;
  return text.left(cut).trimmed() + QStringLiteral("…");
}

} // namespace orvel
