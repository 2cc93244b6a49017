#pragma once
// The JSON record of a generated image or video, written as (the end of) an
// AI message's content. Every writer goes through toJsonText(), so a record
// always begins with {"type":" and carries the keys of its tag in their
// fixed order; find() is the one reader that locates it in a message.
// tags() is the one table of the tags: their kind, keys and label.
#include "core/date_time.h"
#include "core/json.h"
#include "models/ai_service.h"
#include "models/chat_message.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvel {

class MediaResultRecord {
public:
  enum class Kind { image, video };

  struct Tag {
    const char *name;
    Kind kind;
    // The keys a record of this tag holds, in order; empty for the tags of
    // earlier versions, which readers accept and nothing writes.
    QStringList keys;
    // The model as the media view names it; %1 stands for the media
    // service's web domain. Empty where the record's model decides (GPT
    // images) or the view shows its generic label.
    const char *label;
    bool written() const { return !keys.isEmpty(); }
    // The label with the domain in place of %1.
    QString labelFor(const QString &domain) const { return QString::fromUtf8(label).replace(QLatin1String("%1"), domain); }
  };

  // Every tag that writers produce or readers accept.
  static const QList<Tag> &tags();
  static std::optional<Tag> tag(const QString &name);
  // The keys a record of this tag holds, in order; empty for a tag nobody writes.
  static QStringList keysOf(const QString &tagName);

  // The values a writer fills; the tag decides which of them are written.
  QString type;
  QString path;
  QString url;
  QString prompt;
  QString model;
  QString resolution;
  QString aspectRatio;
  qint64 duration = 0;
  bool hasAudio = false;
  bool hasEndFrame = false;
  QString startFrame;
  std::optional<QString> endFrame;
  bool hasFirstFrame = false;
  std::optional<QString> firstFrame;
  QString outputFormat;
  QString originalUrl;
  QString instruction;
  // Local time of the record, to the millisecond; now when not set.
  std::optional<DateTime> timestamp;

  // The record as an ordered object. Throws ArgumentError for a tag that no
  // writer produces (legacy or unknown).
  Json toJson() const;
  // Compact JSON text of toJson().
  QString toJsonText() const;
  // The AI reply that carries this record: its text as content, and the
  // file (and the address it came from, when there is one) as the image or
  // video of the message, by the kind of the tag. Throws like toJson().
  ChatMessage toReplyMessage(const AIService &service) const;

  // The record in a message's content: the object that starts at the last
  // {"type":" marker and runs to the end. The last one, because the lines
  // in front of a record (progress, the user's prompt) may themselves hold
  // braces or the marker, while a JSON string inside the record cannot
  // hold it unescaped. None when there is no marker or the text from it is
  // no JSON object.
  struct Found {
    qsizetype offset; // where the record starts in the content
    Json record;
  };
  static std::optional<Found> find(const QString &content);
};

} // namespace orvel
