/*
 * Checks the JSON text a MediaResultRecord writes for each written tag: which keys appear and in
 * what order, the types of their values, and that the text is compact. It also checks the tag
 * table: legacy tags are known but refused for writing, and unknown tags are refused outright.
 * Further tests cover how the timestamp is written and how find locates a record that ends a
 * message's content. The filled helper sets every field, so any difference between tags comes from
 * the tag alone. keysOf reads keys back in the parsed object's iteration order.
 */
#include "models/media_result_record.h"

#include "models/argument_error.h"
#include "support/qt_printers.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace orvel;

namespace {

// Every field set, so the tag alone decides what is written.
MediaResultRecord filled(const QString &tag) {
  MediaResultRecord r;
  r.type = tag;
  r.path = QStringLiteral("/docs/out.mp4");
  r.url = QStringLiteral("https://media.example/out.mp4");
  r.prompt = QStringLiteral("a fox");
  r.model = QStringLiteral("m");
  r.resolution = QStringLiteral("720p");
  r.aspectRatio = QStringLiteral("16:9");
  // The duration and the three flags are set so that their written types can be checked as integer
  // and boolean.
  r.duration = 8;
  r.hasAudio = true;
  r.hasEndFrame = false;
  // No endFrame or firstFrame is set, so tags that write them write null.
  r.startFrame = QStringLiteral("start.png");
  r.hasFirstFrame = true;
  r.outputFormat = QStringLiteral("png");
  r.originalUrl = QStringLiteral("https://media.example/in.png");
  r.instruction = QStringLiteral("make it blue");
  // A microsecond count, so the written text shows whether the part below a millisecond is
  // dropped.
  r.timestamp = DateTime::fromMicrosSinceEpoch(1'750'000'000'123'456);
  return r;
}

// Collects the object's keys in iteration order, for comparison with the order in which they were
// written.
QStringList keysOf(const Json &object) {
  QStringList keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys << QString::fromStdString(it.key());
  return keys;
}

} // namespace

TEST(MediaResultRecordTest, EachWriterTagHasExactlyItsKeysInOrder) {
  const QStringList video = {"type",       "path",        "url",      "prompt",   "model",
                             "resolution", "aspectRatio", "duration", "hasAudio", "timestamp"};
  const QStringList itv = {"type",     "path",     "url",         "prompt",     "model",    "resolution", "aspectRatio",
                           "duration", "hasAudio", "hasEndFrame", "startFrame", "endFrame", "timestamp"};
  const QStringList nano = {"type", "path", "url", "prompt", "model", "aspectRatio", "outputFormat", "timestamp"};
  struct Case {
    const char *writer;
    const char *tag;
    QStringList keys;
  };
  // Each written tag with its exact key list. Several tags share the video, image-to-video or
  // image list above.
  const std::vector<Case> cases = {
      {"Sora 2",
       "fal-sora2-video",
       {"type", "path", "url", "prompt", "model", "resolution", "aspectRatio", "duration", "timestamp"}},
      {"Veo 3", "fal-veo3-video", video},
      {"Seedance", "fal-seedance-video", video},
      {"Wan 2.6", "fal-wan26-video", video},
      {"Kling 3",
       "fal-kling3-video",
       {"type", "path", "url", "prompt", "model", "aspectRatio", "duration", "hasAudio", "timestamp"}},
      {"Hailuo 02 text-to-video", "fal-hailuo02-ttv-video", video},
      {"Hailuo 02 image-to-video", "fal-hailuo02-itv-video", itv},
      {"Hailuo 02 Pro text-to-video",
       "fal-hailuo02pro-ttv-video",
       {"type", "path", "url", "prompt", "model", "resolution", "aspectRatio", "duration", "hasAudio", "hasFirstFrame",
        "firstFrame", "timestamp"}},
      {"Hailuo 02 Pro image-to-video", "fal-hailuo02pro-itv-video", itv},
      {"Nano Banana", "fal-nano-banana-image", nano},
      {"Nano Banana edit", "fal-nano-banana-edited-image", nano},
      {"FLUX Kontext", "kontext-edit", {"type", "url", "path", "original_url", "instruction", "prompt", "timestamp"}},
      {"GPT image", "gpt-image", {"type", "model", "prompt", "path"}},
      {"GPT image edit", "gpt-image-edited", {"type", "model", "prompt", "path"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.writer);
    // The text must start with the type key and its tag, parse as JSON, and equal the parsed
    // object's compact dump, so no blanks are written.
    const QString text = filled(c.tag).toJsonText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("{\"type\":\"") + c.tag + QStringLiteral("\""))) << text.toStdString();
    const Json parsed = Json::parse(text.toStdString());
    EXPECT_EQ(keysOf(parsed), c.keys);
    EXPECT_EQ(QString::fromStdString(parsed.dump()), text) << "compact, no blanks between tokens";
    // The static key list for the tag must match what was actually written.
    EXPECT_EQ(MediaResultRecord::keysOf(c.tag), c.keys);
    ASSERT_TRUE(MediaResultRecord::tag(c.tag));
    EXPECT_TRUE(MediaResultRecord::tag(c.tag)->written());
    if (parsed.contains("duration")) EXPECT_TRUE(parsed["duration"].is_number_integer());
    for (const char *flag : {"hasAudio", "hasEndFrame", "hasFirstFrame"})
      if (parsed.contains(flag)) EXPECT_TRUE(parsed[flag].is_boolean()) << flag;
    // Frames that were not sent are null; nothing else ever is.
    for (auto it = parsed.begin(); it != parsed.end(); ++it) {
      // Only frames left unset may be null. A null anywhere else means a field was written without
      // its value.
      if (it.key() == "endFrame" || it.key() == "firstFrame") EXPECT_TRUE(it->is_null()) << it.key();
      else EXPECT_FALSE(it->is_null()) << it.key();
    }
  }
}

TEST(MediaResultRecordTest, LegacyTagsAreReadOnlyAndTheTagSetsAreElevenVideosAndSixImages) {
  QStringList videos, images;
  // Splits the tag table by kind, collecting the names as Latin-1 text.
  for (const MediaResultRecord::Tag &t : MediaResultRecord::tags())
    (t.kind == MediaResultRecord::Kind::video ? videos : images) << QString::fromLatin1(t.name);
  EXPECT_EQ(videos.size(), 11);
  EXPECT_EQ(images.size(), 6);

  // Legacy tags are in the table but marked as not written, and toJsonText throws ArgumentError
  // for them.
  for (const char *legacy : {"sora2-video", "veo3-video", "nano-banana-image"}) {
    SCOPED_TRACE(legacy);
    ASSERT_TRUE(MediaResultRecord::tag(legacy));
    EXPECT_FALSE(MediaResultRecord::tag(legacy)->written());
    EXPECT_THROW(filled(legacy).toJsonText(), ArgumentError);
  }
  // A tag missing from the table is not found and cannot be written either.
  EXPECT_FALSE(MediaResultRecord::tag("fal-unknown-video"));
  EXPECT_THROW(filled("fal-unknown-video").toJsonText(), ArgumentError);
}

TEST(MediaResultRecordTest, TimestampIsLocalIsoTimeToTheMillisecond) {
  const Json stamped = Json::parse(filled("fal-sora2-video").toJsonText().toStdString());
  // The stamp is the local ISO text of the time cut to milliseconds: 1'750'000'000'123'456
  // microseconds becomes 1'750'000'000'123 ms, and the trailing 456 is dropped.
  EXPECT_EQ(stamped["timestamp"], DateTime::fromMillisSinceEpoch(1'750'000'000'123).toIso8601String().toStdString());
  MediaResultRecord now = filled("kontext-edit");
  // With no timestamp set, the current time is written. The pattern allows only the date, the time
  // and three fraction digits, with no offset or zone after them.
  now.timestamp.reset();
  const QString text = QString::fromStdString(Json::parse(now.toJsonText().toStdString())["timestamp"].get<std::string>());
  EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\z)")).match(text).hasMatch())
      << text.toStdString();
}

TEST(MediaResultRecordTest, TheRecordIsFoundAtTheLastMarkerWhateverPrecedesIt) {
  MediaResultRecord gpt;
  gpt.type = QStringLiteral("gpt-image");
  gpt.model = QStringLiteral("gpt-image-1.5");
  // The record's own prompt holds a brace and the marker: inside a JSON
  // string they are escaped, so they never look like a record start.
  gpt.prompt = QStringLiteral("a sign that reads {\"type\":\"joke\"} and {braces}");
  gpt.path = QStringLiteral("/docs/gptimage_images/a.png");
  // The record every found case ends with, written once so its length can place the expected
  // offset.
  const QString record = gpt.toJsonText();

  struct Case {
    const char *name;
    QString content;
    bool found;
  };
  const std::vector<Case> cases = {
      {"the whole content", record, true},
      {"after progress lines", QStringLiteral("Generating image with GPT Image 1...\n\n") + record, true},
      {"after a prompt line with a brace", QStringLiteral("Prompt: \"draw {x}\"\n\n") + record, true},
      {"after a prompt line with the marker", QStringLiteral("Prompt: \"{\"type\":\"fake\" please\"\n\n") + record, true},
      {"no marker", QStringLiteral("Generating image with GPT Image 1...\n\nError: Exception: failed"), false},
      {"a marker that starts no object", QStringLiteral("{\"type\":\"gpt-image\" and then nothing"), false},
      {"text after the record", record + QStringLiteral("\n\n[Stopped]"), false},
  };
  // A record is found only when it is the last thing in the content. Any trailing text makes the
  // search fail, and so does a marker that starts no object.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = MediaResultRecord::find(c.content);
    ASSERT_EQ(found.has_value(), c.found);
    if (!found) continue;
    // The offset is where the record starts, which must be exactly its length back from the end of
    // the content.
    EXPECT_EQ(found->offset, c.content.size() - record.size());
    EXPECT_EQ(found->record["path"], "/docs/gptimage_images/a.png");
    EXPECT_EQ(found->record["prompt"], gpt.prompt.toStdString());
  }
  // What readers that start at the first "{" get wrong.
  const QString hidden = QStringLiteral("Prompt: \"draw {x}\"\n\n") + record;
  // Reading from the first brace, which sits in the prompt line, gives text that does not parse as
  // one object, so the result is empty.
  EXPECT_FALSE(parseJsonObject(hidden.mid(hidden.indexOf(QLatin1Char('{')))));
}
