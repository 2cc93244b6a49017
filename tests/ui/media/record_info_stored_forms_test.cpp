// The image and video views read every stored form of the media record:
// each writer's full record, the tags of earlier versions, and the looser
// forms older writers left (texts for numbers, nulls, escapes).
#include "models/media_result_record.h"
#include "views/media/image_record_info.h"
#include "views/media/video_record_info.h"

#include <gtest/gtest.h>

namespace orvel {
namespace {

// Each case pairs a stored record with the five fields the video view reads from it. Nulls read as
// empty, and a number or boolean where the resolution text belongs is shown as written (1080,
// true). A duration text such as "5" is read as a number. A hasAudio of "yes" adds nothing to the
// line.
TEST(MediaRecordStoredForms, VideoRecordsReadAsBefore) {
  struct Case {
    const char *json;
    const char *path, *url, *prompt, *label, *line;
  };
  // Tags fill gaps from their own defaults. For example, the wan26 record with a null aspect ratio
  // shows 16:9. The kling record with no resolution shows 1080p and the Audio marker. The hailuo
  // image-to-video line has no aspect ratio but has the end-frame note. The old sora2-video record
  // ignores the nested extra object and shows its fixed size.
  const Case cases[] = {
      {R"({"type":"fal-sora2-video","path":"/d/v.mp4","url":"https://v3.fal.media/v.mp4","prompt":"a \"cat\"\nrunning","model":"sora-2","resolution":"720p","aspectRatio":"9:16","duration":12,"timestamp":"2026-03-01T10:00:00.123"})",
       "/d/v.mp4", "https://v3.fal.media/v.mp4", "a \"cat\"\nrunning", "Sora 2 Video (fal.ai)", "720p • 9:16 • 12s"},
      {R"({"type":"fal-veo3-video","path":"/d/v.mp4","url":"u","prompt":"p","model":"veo3","resolution":"1080p","aspectRatio":"16:9","duration":8,"hasAudio":false,"timestamp":"t"})",
       "/d/v.mp4", "u", "p", "Veo 3 Video (fal.ai)", "1080p • 16:9 • 8s"},
      {R"({"type":"fal-kling3-video","path":"/k.mp4","url":"u","prompt":"日本語 ✓","model":"k","aspectRatio":"1:1","duration":10,"hasAudio":true,"timestamp":"t"})",
       "/k.mp4", "u", "日本語 ✓", "Kling 3.0 Video (fal.ai)", "1080p • 1:1 • 10s • Audio"},
      {R"({"type":"fal-hailuo02-itv-video","path":"/h.mp4","url":"u","prompt":"p","model":"m","resolution":"768p","aspectRatio":"16:9","duration":6,"hasAudio":false,"hasEndFrame":true,"startFrame":"a.png","endFrame":null,"timestamp":"t"})",
       "/h.mp4", "u", "p", "Hailuo 02 · Image to Video", "768p • 6s • Start+End frame"},
      {R"({"type":"fal-hailuo02pro-ttv-video","path":"/h.mp4","url":"u","prompt":"p","model":"m","resolution":"1080p","aspectRatio":"16:9","duration":6,"hasAudio":false,"hasFirstFrame":false,"firstFrame":null,"timestamp":"t"})",
       "/h.mp4", "u", "p", "Hailuo 02 Pro · Text to Video", "1080p • 16:9 • 6s"},
      // Older writers: numbers where texts belong, texts for numbers, nulls.
      {R"({"type":"fal-wan26-video","path":null,"url":"u","resolution":1080,"aspectRatio":null,"duration":"5"})", "", "u", "",
       "Wan 2.6 Video (fal.ai)", "1080 • 16:9 • 5s"},
      {R"({"type":"fal-seedance-video","resolution":true,"duration":6.0,"hasAudio":"yes"})", "", "", "",
       "Seedance 1.5 Video (fal.ai)", "true • 16:9 • 6s"},
      {R"({"type":"sora2-video","path":"/old.mp4","prompt":"p","resolution":null,"extra":{"nested":[1,2]}})", "/old.mp4", "", "p",
       "Sora 2 Video (Azure)", "1280×720"},
      {R"({"type":"veo3-video","path":"/old.mp4","url":"u"})", "/old.mp4", "u", "", "AI Video", "720p"},
      {"  {\"type\":\"fal-veo3-video\",\"path\":\"/s\\u00e9.mp4\"}\n", "/sé.mp4", "", "", "Veo 3 Video (fal.ai)",
       "720p • 16:9 • 8s"},
  };
  for (const Case &c : cases) {
    const auto info = VideoRecordInfo::parse(QString::fromUtf8(c.json));
    ASSERT_TRUE(info) << c.json;
    EXPECT_EQ(info->path, QString::fromUtf8(c.path)) << c.json;
    EXPECT_EQ(info->url, QString::fromUtf8(c.url)) << c.json;
    EXPECT_EQ(info->prompt, QString::fromUtf8(c.prompt)) << c.json;
    EXPECT_EQ(info->serviceLabel, QString::fromUtf8(c.label)) << c.json;
    EXPECT_EQ(info->infoLine, QString::fromUtf8(c.line)) << c.json;
  }
  // Refused outright: a url that is a number, a type that is an array, text after the object, and
  // a trailing comma. Leading spaces and a trailing newline, as in the last good case, are
  // accepted.
  for (const char *bad : {R"({"type":"fal-veo3-video","url":7})", R"({"type":["fal-veo3-video"]})",
                          R"({"type":"fal-veo3-video"} trailing)", R"({"type":"fal-veo3-video",})"})
    EXPECT_FALSE(VideoRecordInfo::parse(QString::fromUtf8(bad))) << bad;
}

// The second argument is used when the record has no url or an empty one, as in the gpt-image and
// kontext-edit cases. The kontext caption comes from instruction when prompt is empty. A null
// model gets the label's default model name. A null type gets the generic label.
TEST(MediaRecordStoredForms, ImageRecordsReadAsBefore) {
  struct Case {
    const char *json;
    const char *path, *url, *caption, *label;
  };
  const Case cases[] = {
      {R"({"type":"gpt-image","model":"gpt-image-1-mini","prompt":"a fox","path":"/i/a.png"})", "/i/a.png", "https://fallback",
       "a fox", "GPT Image 1 Mini • 1024×1024"},
      {R"({"type":"gpt-image-edited","model":null,"prompt":"red","path":"/i/b.png"})", "/i/b.png", "https://fallback", "red",
       "Edited Image • GPT Image 1"},
      {R"({"type":"fal-nano-banana-image","path":"/n.png","url":"https://fal.media/n.png","prompt":"p","model":"m","aspectRatio":"1:1","outputFormat":"png","timestamp":"t"})",
       "/n.png", "https://fal.media/n.png", "p", "fal.ai Nano Banana • Gemini 2.5 Flash"},
      {R"({"type":"kontext-edit","url":"","path":"/k.png","original_url":"o","instruction":"make it blue","prompt":"","timestamp":"t"})",
       "/k.png", "https://fallback", "make it blue", "Edited Image • FLUX Kontext"},
      {R"({"type":"nano-banana-image","path":"/old.png"})", "/old.png", "https://fallback", "", "Nano Banana • Gemini 2.5 Flash"},
      {R"({"type":null,"path":"/x.png"})", "/x.png", "https://fallback", "", "AI Generated • 1024×1024"},
  };
  for (const Case &c : cases) {
    const auto info = ImageRecordInfo::parse(QString::fromUtf8(c.json), QStringLiteral("https://fallback"));
    ASSERT_TRUE(info) << c.json;
    EXPECT_FALSE(info->isVideo) << c.json;
    EXPECT_EQ(info->path, QString::fromUtf8(c.path)) << c.json;
    EXPECT_EQ(info->url, QString::fromUtf8(c.url)) << c.json;
    EXPECT_EQ(info->caption, QString::fromUtf8(c.caption)) << c.json;
    EXPECT_EQ(info->label, QString::fromUtf8(c.label)) << c.json;
  }
  // Every video tag of the table, legacy ones included, goes to the video view.
  for (const MediaResultRecord::Tag &tag : MediaResultRecord::tags()) {
    // A path that is a number shows which branch each tag takes: video tags still parse, with
    // isVideo set, while every image tag fails on that path.
    const auto info = ImageRecordInfo::parse(QStringLiteral("{\"type\":\"%1\",\"path\":5}").arg(QLatin1String(tag.name)), {});
    if (tag.kind == MediaResultRecord::Kind::video) {
      ASSERT_TRUE(info) << tag.name;
      EXPECT_TRUE(info->isVideo) << tag.name;
    } else {
      EXPECT_FALSE(info) << tag.name << ": a path that is no text";
    }
  }
  // Refused: an empty text, null, a bare string, a type that is a number, and a prompt that is an
  // object.
  for (const char *bad : {"", "null", R"("gpt-image")", R"({"type":3})", R"({"type":"gpt-image","prompt":{}})"})
    EXPECT_FALSE(ImageRecordInfo::parse(QString::fromUtf8(bad), {})) << bad;
}

} // namespace
} // namespace orvel
