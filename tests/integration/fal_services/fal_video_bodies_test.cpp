// What each of the nine video services asks for, byte for byte, as the
// fal queue behind the real proxy receives it: the submit path (the model),
// the exact JSON body of text-to-video and image-to-video requests, every
// line of the progress stream, and the media record the reply ends with.
// One row per request; the stored settings, the model id and the images of
// the conversation are what the rows vary.
#include "integration/fal_services/fal_video_fixture.h"

using namespace orvel;
using namespace orvel::test;

namespace {

// The two images of a conversation, oldest first; the newest is the start frame.
#define NEWER "data:image/png;base64,bmV3ZXI="
// The payloads here match those images() gives older.png and newer.png, so the expected bodies can
// name each frame by its data URL.
#define OLDER "data:image/png;base64,b2xkZXI="

// A count of 0 gives no images. A count of 1 gives newer.png alone. A count of 2 gives older.png,
// then newer.png, so newer.png is the last message.
QList<ChatMessage> images(int count) {
  QList<ChatMessage> history;
  if (count >= 2) history << imageMessage("older.png", "b2xkZXI=");
  if (count >= 1) history << imageMessage("newer.png", "bmV3ZXI=");
  return history;
}

// What the record of a row holds besides "path", "url", "prompt" and
// "timestamp", which every row checks the same way.
QByteArray recordWithoutCommonKeys(const Json &record) {
  // The copy loses the four keys every row checks on its own. What is left is compared as dumped
  // text, so each value and the dump's key order must match the row's record exactly.
  Json rest = record;
  for (const char *key : {"path", "url", "prompt", "timestamp"}) rest.erase(key);
  return QByteArray::fromStdString(rest.dump());
}

// Each field is handed to the record's setter as it stands, an empty optional included. The model
// is set only when present.
struct Settings {
  std::optional<int> duration;
  std::optional<QString> resolution;
  std::optional<QString> aspectRatio;
  std::optional<bool> audio;
  std::optional<QString> model; // the stored (preferred) model id
};

// One streamed request: the service to make, the settings on its record, how many conversation
// images it gets, and what must come out.
struct Row {
  const char *name;
  MakeVideoService make;
  AIServiceType type;
  Settings settings;
  int images;
  // An empty path marks a row that must end before any submission. Its body and record stay empty.
  QByteArray path;   // where the submission goes; empty: nothing is submitted
  QByteArray body;   // its exact text
  // Empty pieces are dropped before this list is compared.
  QStringList lines; // every piece of the stream before the record (keep-alives aside)
  QByteArray record; // the record without "path", "url", "prompt" and "timestamp"
};

// The closing estimate lines: kComplexity for Sora, Veo and Seedance, kLength for Wan and Kling,
// and kLoad for the four Hailuo services.
const QString kComplexity = "\n\nThis may take 1-3 minutes depending on video complexity.";
const QString kLength = "\n\nThis may take 1-4 minutes depending on duration and complexity.";
const QString kLoad = "\n\nThis may take 1-3 minutes depending on server load.";
// The image-to-video Hailuo rows show frame lines instead and have no prompt line.
const QString kPrompt = "\n\nPrompt: \"a fox in the snow\"";
// An image-to-video Hailuo service with no image in the conversation ends its stream on this line.
// Only its first and model lines come before it, and nothing is submitted.
const QString kNoImage =
    "\n\n\u26A0\uFE0F No image attached. Please attach an image to use as the start frame, then type your prompt and send.";

// Each maker builds a fresh service per row, and the test then writes the row's settings onto that
// service's record.
std::vector<Row> rows() {
  // Sora rows: an unset duration is sent as 4 and an unset ratio as 16:9. With images, the path
  // switches to image-to-video and image_url is the newest image, while the Model line and the
  // record still name text-to-video. The pro path is taken only when another family's id is stored
  // and the resolution is 1080p.
  const auto sora = videoMaker<FalSora2Service>(AIServiceType::falSora2);
  // Veo rows: the duration goes out as "<n>s", audio defaults to true and the resolution to 720p.
  // With images, the path is "/fal/fal-ai/veo3/image-to-video", while the Model line stays veo3.1.
  // A stored id of another family that contains "fast" selects "/veo3.1/fast".
  const auto veo = videoMaker<FalVeo3Service>(AIServiceType::falVeo3);
  // Seedance rows: with two images the older one becomes end_image_url, and with one image that
  // key is left out. A stored model without "/text-to-video" yields an error line after the prompt
  // line and no submission.
  const auto seedance = videoMaker<FalSeedanceService>(AIServiceType::falSeedance);
  // Wan rows: the duration goes out as text, 8 is sent as "5" and 4:3 is kept. A stored audio of
  // true still gives no audio key and hasAudio false. With two images only the newest is sent.
  const auto wan = videoMaker<FalWan26Service>(AIServiceType::falWan26);
  // Kling rows: no resolution appears in the body or the lines. 4:3 becomes 16:9 and 8 becomes
  // "5", while 15 and 9:16 are kept. Two images become start_image_url (newest) and end_image_url
  // (older).
  const auto kling = videoMaker<FalKling3Service>(AIServiceType::falKling3);
  // Hailuo 02 text-to-video: the two images are not sent, no resolution key is sent, and the line
  // and record say 768p even with 1080p stored. A duration of 8 becomes "6".
  const auto hailuoTtv = videoMaker<FalHailuo02TtvService>(AIServiceType::falHailuo02Ttv);
  // Hailuo 02 image-to-video: a stored "512p" is sent as "512P", but the line and record say 768p.
  // With two images, the older one is sent as end_image_url and named on an "End frame" line; with
  // one, the record's endFrame is null.
  const auto hailuoItv = videoMaker<FalHailuo02ItvService>(AIServiceType::falHailuo02Itv);
  // Hailuo 02 Pro text-to-video: the newest image is sent as first_frame_image. With 768p stored,
  // the body and line say 768P and 768p while the record says 1080p.
  const auto proTtv = videoMaker<FalHailuo02ProTtvService>(AIServiceType::falHailuo02ProTtv);
  // Hailuo 02 Pro image-to-video: an unset resolution is sent as "1080P". With 768p stored, the
  // body says "768P" while the line and record say 1080p.
  const auto proItv = videoMaker<FalHailuo02ProItvService>(AIServiceType::falHailuo02ProItv);
  // These first lines are shared by all rows of one service. The Hailuo rows write theirs inline
  // because text-to-video and image-to-video differ.
  const QString soraFirst = "Generating video with fal.ai Sora 2...";
  const QString veoFirst = "Generating video with fal.ai Veo 3...";
  const QString seedanceFirst = "Generating video with fal.ai Seedance 1.5...";
  const QString wanFirst = "Generating video with fal.ai Wan 2.6...";
  const QString klingFirst = "Generating cinematic video with fal.ai Kling 3.0...";
  return {
      // Sora 2: the duration as a number; the pro model only for ids of other families.
      {"Sora2 text",
       sora,
       AIServiceType::falSora2,
       {12, "720p", "9:16", {}, {}},
       0,
       "/fal/fal-ai/sora-2/text-to-video",
       R"({"prompt":"a fox in the snow","resolution":"720p","aspect_ratio":"9:16","duration":12,"delete_video":false})",
       {soraFirst, "\n\nModel: fal-ai/sora-2/text-to-video", "\n\nResolution: 720p • 9:16 • 12 seconds", kComplexity, kPrompt},
       R"({"type":"fal-sora2-video","model":"fal-ai/sora-2/text-to-video","resolution":"720p","aspectRatio":"9:16","duration":12})"},
      {"Sora2 image, built-in id at 1080p and 25 s",
       sora,
       AIServiceType::falSora2,
       {25, "1080p", {}, {}, {}},
       2,
       "/fal/fal-ai/sora-2/image-to-video",
       R"({"prompt":"a fox in the snow","resolution":"1080p","aspect_ratio":"16:9","duration":25,"delete_video":false,"image_url":")" NEWER
       R"("})",
       {soraFirst, "\n\nModel: fal-ai/sora-2/text-to-video", "\n\nResolution: 1080p • 16:9 • 25 seconds", kComplexity, kPrompt},
       R"({"type":"fal-sora2-video","model":"fal-ai/sora-2/text-to-video","resolution":"1080p","aspectRatio":"16:9","duration":25})"},
      {"Sora2 another family's id at 1080p",
       sora,
       AIServiceType::falSora2,
       {{}, "1080p", {}, {}, "fal-ai/veo3.1"},
       0,
       "/fal/fal-ai/sora-2/text-to-video/pro",
       R"({"prompt":"a fox in the snow","resolution":"1080p","aspect_ratio":"16:9","duration":4,"delete_video":false})",
       {soraFirst, "\n\nModel: fal-ai/sora-2/text-to-video/pro", "\n\nResolution: 1080p • 16:9 • 4 seconds", kComplexity,
        kPrompt},
       R"({"type":"fal-sora2-video","model":"fal-ai/sora-2/text-to-video/pro","resolution":"1080p","aspectRatio":"16:9","duration":4})"},
      {"Sora2 another family's id at 720p and 8 s",
       sora,
       AIServiceType::falSora2,
       {8, "720p", {}, {}, "fal-ai/veo3.1"},
       0,
       "/fal/fal-ai/sora-2/text-to-video",
       R"({"prompt":"a fox in the snow","resolution":"720p","aspect_ratio":"16:9","duration":8,"delete_video":false})",
       {soraFirst, "\n\nModel: fal-ai/sora-2/text-to-video", "\n\nResolution: 720p • 16:9 • 8 seconds", kComplexity, kPrompt},
       R"({"type":"fal-sora2-video","model":"fal-ai/sora-2/text-to-video","resolution":"720p","aspectRatio":"16:9","duration":8})"},

      // Veo 3: the duration as "<n>s", the audio flag, the two fixed flags; the fast model by the id's word.
      {"Veo3 text, 8 s without audio",
       veo,
       AIServiceType::falVeo3,
       {8, "1080p", "9:16", false, {}},
       0,
       "/fal/fal-ai/veo3.1",
       R"({"prompt":"a fox in the snow","aspect_ratio":"9:16","duration":"8s","resolution":"1080p","generate_audio":false,"enhance_prompt":true,"auto_fix":true})",
       {veoFirst, "\n\nModel: fal-ai/veo3.1", "\n\nResolution: 1080p • 9:16 • 8 seconds • no audio", kComplexity, kPrompt},
       R"({"type":"fal-veo3-video","model":"fal-ai/veo3.1","resolution":"1080p","aspectRatio":"9:16","duration":8,"hasAudio":false})"},
      {"Veo3 image, 6 s",
       veo,
       AIServiceType::falVeo3,
       {6, {}, {}, {}, {}},
       2,
       "/fal/fal-ai/veo3/image-to-video",
       R"({"prompt":"a fox in the snow","aspect_ratio":"16:9","duration":"6s","resolution":"720p","generate_audio":true,"enhance_prompt":true,"auto_fix":true,"image_url":")" NEWER
       R"("})",
       {veoFirst, "\n\nModel: fal-ai/veo3.1", "\n\nResolution: 720p • 16:9 • 6 seconds • with audio", kComplexity, kPrompt},
       R"({"type":"fal-veo3-video","model":"fal-ai/veo3.1","resolution":"720p","aspectRatio":"16:9","duration":6,"hasAudio":true})"},
      {"Veo3 another family's id with fast",
       veo,
       AIServiceType::falVeo3,
       {{}, {}, {}, {}, "fal-ai/kling-video/fast"},
       0,
       "/fal/fal-ai/veo3.1/fast",
       R"({"prompt":"a fox in the snow","aspect_ratio":"16:9","duration":"4s","resolution":"720p","generate_audio":true,"enhance_prompt":true,"auto_fix":true})",
       {veoFirst, "\n\nModel: fal-ai/veo3.1/fast", "\n\nResolution: 720p • 16:9 • 4 seconds • with audio", kComplexity, kPrompt},
       R"({"type":"fal-veo3-video","model":"fal-ai/veo3.1/fast","resolution":"720p","aspectRatio":"16:9","duration":4,"hasAudio":true})"},
      {"Veo3 another family's id without fast",
       veo,
       AIServiceType::falVeo3,
       {{}, {}, {}, {}, "fal-ai/sora-2/text-to-video"},
       0,
       "/fal/fal-ai/veo3.1",
       R"({"prompt":"a fox in the snow","aspect_ratio":"16:9","duration":"4s","resolution":"720p","generate_audio":true,"enhance_prompt":true,"auto_fix":true})",
       {veoFirst, "\n\nModel: fal-ai/veo3.1", "\n\nResolution: 720p • 16:9 • 4 seconds • with audio", kComplexity, kPrompt},
       R"({"type":"fal-veo3-video","model":"fal-ai/veo3.1","resolution":"720p","aspectRatio":"16:9","duration":4,"hasAudio":true})"},

      // Seedance: the second newest image as the end frame; the image model from the text model.
      {"Seedance text without audio",
       seedance,
       AIServiceType::falSeedance,
       {8, "1080p", {}, false, {}},
       0,
       "/fal/fal-ai/bytedance/seedance/v1.5/pro/text-to-video",
       R"({"prompt":"a fox in the snow","resolution":"1080p","aspect_ratio":"16:9","duration":8,"generate_audio":false,"delete_video":false})",
       {seedanceFirst, "\n\nModel: fal-ai/bytedance/seedance/v1.5/pro/text-to-video",
        "\n\nResolution: 1080p • 16:9 • 8 seconds • no audio", kComplexity, kPrompt},
       R"({"type":"fal-seedance-video","model":"fal-ai/bytedance/seedance/v1.5/pro/text-to-video","resolution":"1080p","aspectRatio":"16:9","duration":8,"hasAudio":false})"},
      {"Seedance two images",
       seedance,
       AIServiceType::falSeedance,
       {6, {}, "1:1", {}, {}},
       2,
       "/fal/fal-ai/bytedance/seedance/v1.5/pro/image-to-video",
       R"({"prompt":"a fox in the snow","resolution":"720p","aspect_ratio":"1:1","duration":6,"generate_audio":true,"delete_video":false,"image_url":")" NEWER
       R"(","end_image_url":")" OLDER R"("})",
       {seedanceFirst, "\n\nModel: fal-ai/bytedance/seedance/v1.5/pro/text-to-video",
        "\n\nResolution: 720p • 1:1 • 6 seconds • with audio", kComplexity, kPrompt},
       R"({"type":"fal-seedance-video","model":"fal-ai/bytedance/seedance/v1.5/pro/text-to-video","resolution":"720p","aspectRatio":"1:1","duration":6,"hasAudio":true})"},
      {"Seedance one image",
       seedance,
       AIServiceType::falSeedance,
       {},
       1,
       "/fal/fal-ai/bytedance/seedance/v1.5/pro/image-to-video",
       R"({"prompt":"a fox in the snow","resolution":"720p","aspect_ratio":"16:9","duration":4,"generate_audio":true,"delete_video":false,"image_url":")" NEWER
       R"("})",
       {seedanceFirst, "\n\nModel: fal-ai/bytedance/seedance/v1.5/pro/text-to-video",
        "\n\nResolution: 720p • 16:9 • 4 seconds • with audio", kComplexity, kPrompt},
       R"({"type":"fal-seedance-video","model":"fal-ai/bytedance/seedance/v1.5/pro/text-to-video","resolution":"720p","aspectRatio":"16:9","duration":4,"hasAudio":true})"},
      {"Seedance image with a model lacking the text-to-video segment",
       seedance,
       AIServiceType::falSeedance,
       {{}, {}, {}, {}, "fal-ai/bytedance/seedance/v1.5/pro"},
       1,
       "",
       "",
       {seedanceFirst, "\n\nModel: fal-ai/bytedance/seedance/v1.5/pro", "\n\nResolution: 720p • 16:9 • 4 seconds • with audio",
        kComplexity, kPrompt,
        "\n\nError: Bad state: Seedance model \"fal-ai/bytedance/seedance/v1.5/pro\" has no /text-to-video segment; I2V URL "
        "rewrite failed."},
       ""},

      // Wan 2.6: the duration as text and kept to 5, 10 or 15; any ratio as stored; never audio.
      {"Wan26 text, 4:3 kept",
       wan,
       AIServiceType::falWan26,
       {10, "1080p", "4:3", true, {}},
       0,
       "/fal/wan/v2.6/text-to-video",
       R"({"prompt":"a fox in the snow","resolution":"1080p","aspect_ratio":"4:3","duration":"10","negative_prompt":"","enable_prompt_expansion":true,"multi_shots":true,"enable_safety_checker":true})",
       {wanFirst, "\n\nModel: wan/v2.6/text-to-video", "\n\nResolution: 1080p • 4:3 • 10s", kLength, kPrompt},
       R"({"type":"fal-wan26-video","model":"wan/v2.6/text-to-video","resolution":"1080p","aspectRatio":"4:3","duration":10,"hasAudio":false})"},
      {"Wan26 two images, 8 s is 5",
       wan,
       AIServiceType::falWan26,
       {8, {}, {}, {}, {}},
       2,
       "/fal/wan/v2.6/image-to-video",
       R"({"prompt":"a fox in the snow","resolution":"720p","aspect_ratio":"16:9","duration":"5","negative_prompt":"","enable_prompt_expansion":true,"multi_shots":true,"enable_safety_checker":true,"image_url":")" NEWER
       R"("})",
       {wanFirst, "\n\nModel: wan/v2.6/text-to-video", "\n\nResolution: 720p • 16:9 • 5s", kLength, kPrompt},
       R"({"type":"fal-wan26-video","model":"wan/v2.6/text-to-video","resolution":"720p","aspectRatio":"16:9","duration":5,"hasAudio":false})"},
      {"Wan26 image with a model lacking the text-to-video segment",
       wan,
       AIServiceType::falWan26,
       {{}, {}, {}, {}, "wan/v2.6/custom"},
       1,
       "",
       "",
       {wanFirst, "\n\nModel: wan/v2.6/custom", "\n\nResolution: 720p • 16:9 • 5s", kLength, kPrompt,
        "\n\nError: Bad state: Wan 2.6 model \"wan/v2.6/custom\" has no /text-to-video segment; I2V URL rewrite failed."},
       ""},

      // Kling 3: no resolution, a checked ratio, the fixed fields; start and end frames.
      {"Kling3 text, 4:3 is 16:9 and 8 s is 5",
       kling,
       AIServiceType::falKling3,
       {8, "1080p", "4:3", false, {}},
       0,
       "/fal/fal-ai/kling-video/v3/standard/text-to-video",
       R"({"prompt":"a fox in the snow","duration":"5","aspect_ratio":"16:9","generate_audio":false,"cfg_scale":0.5,"negative_prompt":"blur, distort, and low quality","shot_type":"customize"})",
       {klingFirst, "\n\nModel: fal-ai/kling-video/v3/standard/text-to-video", "\n\n16:9 • 5s • no audio", kLength, kPrompt},
       R"({"type":"fal-kling3-video","model":"fal-ai/kling-video/v3/standard/text-to-video","aspectRatio":"16:9","duration":5,"hasAudio":false})"},
      {"Kling3 two images, 15 s at 9:16",
       kling,
       AIServiceType::falKling3,
       {15, {}, "9:16", {}, {}},
       2,
       "/fal/fal-ai/kling-video/v3/standard/image-to-video",
       R"({"prompt":"a fox in the snow","duration":"15","aspect_ratio":"9:16","generate_audio":true,"cfg_scale":0.5,"negative_prompt":"blur, distort, and low quality","shot_type":"customize","start_image_url":")" NEWER
       R"(","end_image_url":")" OLDER R"("})",
       {klingFirst, "\n\nModel: fal-ai/kling-video/v3/standard/text-to-video", "\n\n9:16 • 15s • with audio", kLength, kPrompt},
       R"({"type":"fal-kling3-video","model":"fal-ai/kling-video/v3/standard/text-to-video","aspectRatio":"9:16","duration":15,"hasAudio":true})"},

      // Hailuo 02: fixed models, 6 or 10 s, the resolutions in upper case, frames in the record.
      {"Hailuo02Ttv ignores images, 8 s is 6",
       hailuoTtv,
       AIServiceType::falHailuo02Ttv,
       {8, "1080p", {}, {}, {}},
       2,
       "/fal/fal-ai/minimax/hailuo-02/standard/text-to-video",
       R"({"prompt":"a fox in the snow","duration":"6","prompt_optimizer":true})",
       {"Generating video with fal.ai Hailuo 02 Standard...", "\n\nModel: fal-ai/minimax/hailuo-02/standard/text-to-video",
        "\n\n16:9 • 6s • 768p", kLoad, kPrompt},
       R"({"type":"fal-hailuo02-ttv-video","model":"fal-ai/minimax/hailuo-02/standard/text-to-video","resolution":"768p","aspectRatio":"16:9","duration":6,"hasAudio":false})"},
      {"Hailuo02Itv one image at 512p, 10 s",
       hailuoItv,
       AIServiceType::falHailuo02Itv,
       {10, "512p", {}, {}, {}},
       1,
       "/fal/fal-ai/minimax/hailuo-02/standard/image-to-video",
       R"({"prompt":"a fox in the snow","image_url":")" NEWER R"(","duration":"10","resolution":"512P","prompt_optimizer":true})",
       {"Generating image-to-video with fal.ai Hailuo 02 Standard...",
        "\n\nModel: fal-ai/minimax/hailuo-02/standard/image-to-video", "\n\n16:9 • 10s • 768p", "\n\nStart frame: newer.png",
        kLoad},
       R"({"type":"fal-hailuo02-itv-video","model":"fal-ai/minimax/hailuo-02/standard/image-to-video","resolution":"768p","aspectRatio":"16:9","duration":10,"hasAudio":false,"hasEndFrame":false,"startFrame":"newer.png","endFrame":null})"},
      {"Hailuo02Itv two images at 720p",
       hailuoItv,
       AIServiceType::falHailuo02Itv,
       {{}, "720p", {}, {}, {}},
       2,
       "/fal/fal-ai/minimax/hailuo-02/standard/image-to-video",
       R"({"prompt":"a fox in the snow","image_url":")" NEWER
       R"(","duration":"6","resolution":"768P","prompt_optimizer":true,"end_image_url":")" OLDER R"("})",
       {"Generating image-to-video with fal.ai Hailuo 02 Standard...",
        "\n\nModel: fal-ai/minimax/hailuo-02/standard/image-to-video", "\n\n16:9 • 6s • 768p", "\n\nStart frame: newer.png",
        "\nEnd frame: older.png", kLoad},
       R"({"type":"fal-hailuo02-itv-video","model":"fal-ai/minimax/hailuo-02/standard/image-to-video","resolution":"768p","aspectRatio":"16:9","duration":6,"hasAudio":false,"hasEndFrame":true,"startFrame":"newer.png","endFrame":"older.png"})"},
      {"Hailuo02Itv without an image",
       hailuoItv,
       AIServiceType::falHailuo02Itv,
       {},
       0,
       "",
       "",
       {"Generating image-to-video with fal.ai Hailuo 02 Standard...",
        "\n\nModel: fal-ai/minimax/hailuo-02/standard/image-to-video", kNoImage},
       ""},
      {"Hailuo02ProTtv without an image at 1080p",
       proTtv,
       AIServiceType::falHailuo02ProTtv,
       {{}, "1080p", {}, {}, {}},
       0,
       "/fal/fal-ai/minimax/hailuo-02/pro/text-to-video",
       R"({"prompt":"a fox in the snow","duration":"6","resolution":"1080P","prompt_optimizer":true})",
       {"Generating video with fal.ai Hailuo 02 Pro...", "\n\nModel: fal-ai/minimax/hailuo-02/pro/text-to-video",
        "\n\n16:9 • 6s • 1080p", kLoad, kPrompt},
       R"({"type":"fal-hailuo02pro-ttv-video","model":"fal-ai/minimax/hailuo-02/pro/text-to-video","resolution":"1080p","aspectRatio":"16:9","duration":6,"hasAudio":false,"hasFirstFrame":false,"firstFrame":null})"},
      {"Hailuo02ProTtv with images at 768p, 10 s",
       proTtv,
       AIServiceType::falHailuo02ProTtv,
       {10, "768p", {}, {}, {}},
       2,
       "/fal/fal-ai/minimax/hailuo-02/pro/text-to-video",
       R"({"prompt":"a fox in the snow","duration":"10","resolution":"768P","prompt_optimizer":true,"first_frame_image":")" NEWER
       R"("})",
       {"Generating video with fal.ai Hailuo 02 Pro...", "\n\nModel: fal-ai/minimax/hailuo-02/pro/text-to-video",
        "\n\n16:9 • 10s • 768p", "\n\nFirst frame: newer.png", kLoad, kPrompt},
       R"({"type":"fal-hailuo02pro-ttv-video","model":"fal-ai/minimax/hailuo-02/pro/text-to-video","resolution":"1080p","aspectRatio":"16:9","duration":10,"hasAudio":false,"hasFirstFrame":true,"firstFrame":"newer.png"})"},
      {"Hailuo02ProItv two images at 768p",
       proItv,
       AIServiceType::falHailuo02ProItv,
       {{}, "768p", {}, {}, {}},
       2,
       "/fal/fal-ai/minimax/hailuo-02/pro/image-to-video",
       R"({"prompt":"a fox in the snow","image_url":")" NEWER
       R"(","duration":"6","resolution":"768P","prompt_optimizer":true,"end_image_url":")" OLDER R"("})",
       {"Generating image-to-video with fal.ai Hailuo 02 Pro...", "\n\nModel: fal-ai/minimax/hailuo-02/pro/image-to-video",
        "\n\n16:9 • 6s • 1080p", "\n\nStart frame: newer.png", "\nEnd frame: older.png", kLoad},
       R"({"type":"fal-hailuo02pro-itv-video","model":"fal-ai/minimax/hailuo-02/pro/image-to-video","resolution":"1080p","aspectRatio":"16:9","duration":6,"hasAudio":false,"hasEndFrame":true,"startFrame":"newer.png","endFrame":"older.png"})"},
      {"Hailuo02ProItv one image",
       proItv,
       AIServiceType::falHailuo02ProItv,
       {10, {}, {}, {}, {}},
       1,
       "/fal/fal-ai/minimax/hailuo-02/pro/image-to-video",
       R"({"prompt":"a fox in the snow","image_url":")" NEWER
       R"(","duration":"10","resolution":"1080P","prompt_optimizer":true})",
       {"Generating image-to-video with fal.ai Hailuo 02 Pro...", "\n\nModel: fal-ai/minimax/hailuo-02/pro/image-to-video",
        "\n\n16:9 • 10s • 1080p", "\n\nStart frame: newer.png", kLoad},
       R"({"type":"fal-hailuo02pro-itv-video","model":"fal-ai/minimax/hailuo-02/pro/image-to-video","resolution":"1080p","aspectRatio":"16:9","duration":10,"hasAudio":false,"hasEndFrame":false,"startFrame":"newer.png","endFrame":null})"},
      {"Hailuo02ProItv without an image",
       proItv,
       AIServiceType::falHailuo02ProItv,
       {},
       0,
       "",
       "",
       {"Generating image-to-video with fal.ai Hailuo 02 Pro...", "\n\nModel: fal-ai/minimax/hailuo-02/pro/image-to-video",
        kNoImage},
       ""},
  };
}

} // namespace

// Every row streams one request against its own service and compares the submission path, the
// exact body, every line, and the closing record.
TEST_F(FalVideoTest, EachRequestSendsExactlyTheBodyAndLinesOfItsModel) {
  ASSERT_FALSE(signIn().isEmpty());
  // The answer holds the video: each row is one submission and one download.
  submitAnswer = FakeHttpResponse::json("{\"video\":{\"url\":\"" + videoUrl().toUtf8() + "\"}}");
  // Counts only the rows with a submission path, to match the proxy's log at the end.
  int submitted = 0;
  for (const Row &row : rows()) {
    SCOPED_TRACE(row.name);
    // The type check makes sure the maker and the row's type agree before the record is changed.
    auto s = row.make(*this);
    ASSERT_EQ(s->service().type(), row.type);
    AIService &record = s->service();
    record.setVideoDuration(row.settings.duration);
    record.setVideoResolution(row.settings.resolution);
    record.setVideoAspectRatio(row.settings.aspectRatio);
    record.setVideoAudio(row.settings.audio);
    // Without a stored model id, the record keeps whatever preferred id it already has.
    if (row.settings.model) record.setPreferredModelId(row.settings.model);

    // `submits` grows across rows, so each row counts only what it adds.
    const size_t before = submits.size();
    StreamCollector stream(s->streamRequest("a fox in the snow", images(row.images)));
    ASSERT_TRUE(drive([&] { return stream.log().done; })) << "the stream did not end";
    // No row may report a stream error. The refusal rows deliver their failure as an "Error:" text
    // piece instead.
    EXPECT_TRUE(stream.errors().isEmpty());
    QStringList pieces = stream.pieces();
    pieces.removeAll(QString()); // keep-alives

    // Rows without a path have no record, so their whole stream is compared with the expected
    // lines.
    if (row.path.isEmpty()) {
      EXPECT_EQ(pieces, row.lines);
      EXPECT_EQ(submits.size(), before) << "nothing is submitted";
      continue;
    }
    ++submitted;
    ASSERT_EQ(submits.size(), before + 1);
    EXPECT_EQ(submits.back().path, row.path);
    EXPECT_EQ(submits.back().body, row.body);

    ASSERT_FALSE(pieces.isEmpty());
    // The last piece is the record. mid(2) strips its leading "\n\n" before parsing.
    const QString last = pieces.takeLast();
    EXPECT_EQ(pieces, row.lines);
    ASSERT_TRUE(last.startsWith("\n\n{\"type\":\"")) << last.toStdString();
    const Json result = Json::parse(last.mid(2).toStdString());
    // The video url must be the one the submit answer named, and the prompt must be the row's
    // prompt as sent.
    EXPECT_EQ(recordWithoutCommonKeys(result), row.record);
    EXPECT_EQ(result["url"], videoUrl().toStdString());
    EXPECT_EQ(result["prompt"], "a fox in the snow");
  }
  // Rows that submit nothing did not reach the proxy either.
  EXPECT_EQ(proxy->log().count("\"action\":\"submit\""), submitted);
}
