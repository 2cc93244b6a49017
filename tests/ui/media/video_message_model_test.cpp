/*
 * Tests the video message pieces: the parser's label and settings line per tag, the duration and
 * speed texts, the local file check, and VideoMessageModel. The model picks a source, first a
 * checked local file and then an address from the record or the message. It limits each attempt to
 * 30 s, and turns player failures into a silent fallback, an error or a retry offer. It also
 * throttles position reports, hides controls while playing and copies the saved file. The model is
 * set up with setGuard, setMetadataJson and setFallbackUrl before start, then driven by the
 * player's reports (playerReady, playerFailed, setPlaying, reportPosition) and by setInView.
 * Advancing the fixture's VirtualTime runs the model's timers.
 */
#include "views/media/media_time_text.h"
#include "views/media/video_file_check.h"
#include "views/media/video_message_model.h"
#include "views/media/video_record_info.h"

#include "media_fixture.h"
#include "support/virtual_time.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

namespace orvel {
namespace {

using namespace std::chrono_literals;
using test::MediaFolders;

// Missing fields come from per-tag defaults: fal-sora2-video alone gives 720p, 16:9 and 8s. An
// unknown tag gives AI Video and 720p whatever its resolution. A whole-number duration text counts
// ("10" gives 10s), but "10s" or 7.5 falls back to the default (8s and 5s here).
TEST(VideoRecordInfo, LabelAndSettingsLinePerTag) {
  struct Case {
    const char *json;
    const char *label;
    const char *line;
  };
  const Case cases[] = {
      {R"({"type":"veo3-video"})", "AI Video", "720p"},
      {R"({"type":"something-else","resolution":"4k"})", "AI Video", "720p"},
      {R"({"type":"sora2-video"})", "Sora 2 Video (Azure)", "1280×720"},
      {R"({"type":"sora2-video","resolution":"1920x1080"})", "Sora 2 Video (Azure)", "1920x1080"},
      {R"({"type":"fal-sora2-video"})", "Sora 2 Video (fal.ai)", "720p • 16:9 • 8s"},
      {R"({"type":"fal-veo3-video","resolution":"1080p","aspectRatio":"9:16","duration":8,"hasAudio":true})",
       "Veo 3 Video (fal.ai)", "1080p • 9:16 • 8s (with audio)"},
      {R"({"type":"fal-seedance-video","duration":"10"})", "Seedance 1.5 Video (fal.ai)", "720p • 16:9 • 10s"},
      {R"({"type":"fal-seedance-video","duration":"10s"})", "Seedance 1.5 Video (fal.ai)", "720p • 16:9 • 8s"},
      {R"({"type":"fal-wan26-video","duration":7.5})", "Wan 2.6 Video (fal.ai)", "1080p • 16:9 • 5s"},
      {R"({"type":"fal-kling3-video","hasAudio":true})", "Kling 3.0 Video (fal.ai)", "1080p • 16:9 • 5s • Audio"},
      {R"({"type":"fal-hailuo02-ttv-video"})", "Hailuo 02 · Text to Video", "768p • 16:9 • 6s"},
      {R"({"type":"fal-hailuo02-itv-video"})", "Hailuo 02 · Image to Video", "768p • 6s • Image-to-Video"},
      {R"({"type":"fal-hailuo02-itv-video","hasEndFrame":true,"duration":10})", "Hailuo 02 · Image to Video",
       "768p • 10s • Start+End frame"},
      {R"({"type":"fal-hailuo02pro-ttv-video","hasFirstFrame":true})", "Hailuo 02 Pro · Text to Video",
       "1080p • 16:9 • 6s • First frame"},
      {R"({"type":"fal-hailuo02pro-itv-video"})", "Hailuo 02 Pro · Image to Video", "1080p • 6s • Image-to-Video"},
  };
  for (const Case &c : cases) {
    const auto info = VideoRecordInfo::parse(QString::fromUtf8(c.json));
    ASSERT_TRUE(info) << c.json;
    EXPECT_EQ(info->serviceLabel, QString::fromUtf8(c.label)) << c.json;
    EXPECT_EQ(info->infoLine, QString::fromUtf8(c.line)) << c.json;
  }
  // A sora2-video resolution given as a number fails here, although the other file shows other
  // tags accept one. A record with no type and a numeric path also fails.
  for (const char *bad : {"not json", "[1,2]", R"({"type":"sora2-video","resolution":720})", R"({"path":5})", ""})
    EXPECT_FALSE(VideoRecordInfo::parse(QString::fromUtf8(bad))) << bad;
}

// Durations are milliseconds, cut down to whole seconds, with negatives shown as zero. Minutes
// have two digits until an hour is reached; then the hour is shown without padding. Speeds keep at
// least one decimal, so 1.0 prints as 1.0x and 0.25 keeps both digits.
TEST(MediaTimeText, DurationsAndSpeeds) {
  EXPECT_EQ(formatMediaDuration(0), "00:00");
  EXPECT_EQ(formatMediaDuration(999), "00:00");
  EXPECT_EQ(formatMediaDuration(75'000), "01:15");
  EXPECT_EQ(formatMediaDuration(3'599'000), "59:59");
  EXPECT_EQ(formatMediaDuration(3'600'000), "1:00:00");
  EXPECT_EQ(formatMediaDuration(3'723'000), "1:02:03"); // not 02:03: the hour is shown
  EXPECT_EQ(formatMediaDuration(-5), "00:00");
  const std::pair<double, const char *> speeds[] = {{0.25, "0.25x"}, {0.5, "0.5x"}, {0.75, "0.75x"}, {1.0, "1.0x"},
                                                    {1.25, "1.25x"}, {1.5, "1.5x"}, {1.75, "1.75x"}, {2.0, "2.0x"}};
  for (const auto &[speed, text] : speeds) EXPECT_EQ(playbackSpeedText(speed), text);
}

// A playable file needs a size from kMinBytes to kMaxBytes, both ends included, and an accepted
// extension in any case. The path must be neither a link nor contain '..', even when it would
// resolve to a good file. The fixture writes sparse files, so the maximum costs no disk.
TEST(VideoFileCheck, LocalFileBoundsLinksAndExtensions) {
  MediaFolders dirs;
  const QString v = dirs.videos();
  struct Case {
    QString path;
    bool playable;
  };
  const QString atMin = MediaFolders::makeFile(v + "/min.mp4", VideoFileCheck::kMinBytes);
  const QString belowMin = MediaFolders::makeFile(v + "/below.mp4", VideoFileCheck::kMinBytes - 1);
  const QString atMax = MediaFolders::makeFile(v + "/max.mp4", VideoFileCheck::kMaxBytes);
  const QString aboveMax = MediaFolders::makeFile(v + "/above.mp4", VideoFileCheck::kMaxBytes + 1);
  const QString m4v = MediaFolders::makeFile(v + "/clip.m4v", 200000);
  const QString mov = MediaFolders::makeFile(v + "/clip.MOV", 200000);
  ASSERT_TRUE(QFile::link(atMin, v + "/link.mp4"));
  const Case cases[] = {
      {atMin, true},
      {belowMin, false},
      {atMax, true},
      {aboveMax, false},
      {m4v, false},
      {mov, true},
      {v + "/link.mp4", false},
      {v + "/../fal_sora2_videos/min.mp4", false},
      {v + "/missing.mp4", false},
      {QString(), false},
  };
  for (const Case &c : cases) EXPECT_EQ(VideoFileCheck::isPlayableLocalFile(c.path), c.playable) << c.path.toStdString();
  // isValidVideoFile looks only at the name's extension: MOV and webm pass, m4v does not, and a
  // name with no dot fails.
  EXPECT_TRUE(VideoFileCheck::isValidVideoFile("/x/A.MOV"));
  EXPECT_TRUE(VideoFileCheck::isValidVideoFile("/x/a.webm"));
  EXPECT_FALSE(VideoFileCheck::isValidVideoFile("/x/a.m4v"));
  EXPECT_FALSE(VideoFileCheck::isValidVideoFile("/x/mp4"));
}

// make sets the guard, record and fallback before start, which picks the source from them.
class VideoModelTest : public ::testing::Test {
protected:
  std::unique_ptr<VideoMessageModel> make(const QString &json, const QString &fallback = {}) {
    auto model = std::make_unique<VideoMessageModel>();
    model->setGuard(dirs.guard());
    model->setMetadataJson(json);
    model->setFallbackUrl(fallback);
    model->start();
    return model;
  }
  // Path and url are left out when empty, so cases can build records with neither.
  static QString record(const QString &path, const QString &url = {}) {
    QJsonObject o{{"type", "fal-sora2-video"}, {"prompt", "a cat"}};
    if (!path.isEmpty()) o["path"] = path;
    if (!url.isEmpty()) o["url"] = url;
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
  }

  // Advancing time runs the model's pending timers; this is how tests reach the 30 s start limit
  // and the 3 s control hide.
  test::VirtualTime time;
  MediaFolders dirs;
};

// The file wins as its canonical path. A local player failure moves silently to the record's
// address with no error, and that player's readiness then asks for one play.
TEST_F(VideoModelTest, PlaysTheFileFirstThenTheAddress) {
  const QString file = MediaFolders::makeFile(dirs.videos() + "/clip.mp4", 200000);
  auto model = make(record(file, "https://media.test/v.mp4"));
  EXPECT_TRUE(model->playingFromFile());
  EXPECT_EQ(model->source(), QUrl::fromLocalFile(QFileInfo(file).canonicalFilePath()));
  model->playerFailed("no decoder"); // the local player fails: silently the address
  EXPECT_FALSE(model->hasError());
  EXPECT_EQ(model->source(), QUrl("https://media.test/v.mp4"));
  QSignalSpy play(model.get(), &VideoMessageModel::playRequested);
  model->playerReady();
  EXPECT_TRUE(model->isInitialized());
  EXPECT_EQ(play.count(), 1);
}

// A ready local player keeps the file as the source, so the address is never tried.
TEST_F(VideoModelTest, AFileThatPlaysStaysTheSource) {
  const QString file = MediaFolders::makeFile(dirs.videos() + "/clip.mp4", 200000);
  auto model = make(record(file, "https://media.test/v.mp4"));
  model->playerReady();
  EXPECT_TRUE(model->isInitialized());
  EXPECT_TRUE(model->playingFromFile());
  EXPECT_EQ(model->source(), QUrl::fromLocalFile(QFileInfo(file).canonicalFilePath()));
}

// Each attempt has 30 s. At 29999 ms the file is still the source, and at 30000 ms the model falls
// back to the message's address. A further 30 s on the address gives the timeout error and clears
// the source.
TEST_F(VideoModelTest, LocalTimeOutFallsBackAndNetworkTimeOutIsAnError) {
  const QString file = MediaFolders::makeFile(dirs.videos() + "/clip.mp4", 200000);
  auto model = make(record(file), "https://media.test/from-message.mp4");
  time.advance(29999ms);
  EXPECT_TRUE(model->playingFromFile());
  time.advance(1ms);
  EXPECT_EQ(model->source(), QUrl("https://media.test/from-message.mp4"));
  time.advance(30s);
  EXPECT_TRUE(model->hasError());
  EXPECT_EQ(model->errorMessage(), "Video took too long to load. Try refreshing or check your connection.");
  EXPECT_TRUE(model->source().isEmpty());
}

// Off screen no player tries, so the start limit does not run; a player made
// again after its bubble came back plays on only if the last one played.
TEST_F(VideoModelTest, OffScreenNoLimitRunsAndAPlayerMadeAgainPlaysOnAsBefore) {
  // Off screen before start, no decoder is made and the poster has the image scheme. No limit
  // runs, so after 60 s the file is still the source.
  const QString file = MediaFolders::makeFile(dirs.videos() + "/clip.mp4", 200000);
  auto model = std::make_unique<VideoMessageModel>();
  model->setGuard(dirs.guard());
  model->setMetadataJson(record(file, "https://media.test/v.mp4"));
  model->setInView(false);
  model->start();
  EXPECT_FALSE(model->decoderActive());
  EXPECT_EQ(model->posterSource().scheme(), "image");
  time.advance(60s);
  EXPECT_TRUE(model->playingFromFile()) << "the file's limit ran with no player";
  model->playerFailed("late report of a player that went"); // ignored off screen
  EXPECT_TRUE(model->playingFromFile());

  // Coming on screen makes a decoder and starts the limit from this point, so the fallback comes
  // 30 s later and the poster is cleared.
  model->setInView(true);
  EXPECT_TRUE(model->decoderActive());
  time.advance(29999ms);
  EXPECT_TRUE(model->playingFromFile());
  time.advance(1ms);
  EXPECT_EQ(model->source(), QUrl("https://media.test/v.mp4")) << "on screen the limit runs";
  EXPECT_TRUE(model->posterSource().isEmpty());

  QSignalSpy play(model.get(), &VideoMessageModel::playRequested);
  model->playerReady();
  model->setPlaying(true);
  ASSERT_EQ(play.count(), 1);
  // Leaving view drops the decoder and the playing flag but keeps isInitialized; whether it was
  // playing is remembered, so the next ready player is asked to play.
  model->setInView(false);
  EXPECT_FALSE(model->decoderActive());
  EXPECT_FALSE(model->playing());
  EXPECT_TRUE(model->isInitialized()) << "ready stays ready";
  model->setInView(true);
  model->playerReady();
  EXPECT_EQ(play.count(), 2) << "it played, so it plays on";

  model->setPlaying(false); // the user paused it
  model->setInView(false);
  model->setInView(true);
  model->playerReady();
  EXPECT_EQ(play.count(), 2) << "a paused video stays paused";
}

// A file outside the media folders counts as no source at all. A refused address shows the guard's
// refusal text after the load prefix. Player errors give either the timeout text or the player's
// own text after that prefix.
TEST_F(VideoModelTest, ErrorTexts) {
  struct Case {
    QString json;
    QString fallback;
    QString playerError; // reported by the network player; "" when none
    QString message;
  };
  const QString outside = MediaFolders::makeFile(dirs.root() + "/outside/clip.mp4", 200000);
  const Case cases[] = {
      {"not json", {}, {}, "Invalid message format"},
      {record({}), {}, {}, "No video URL available for playback"},
      {record(outside), {}, {}, "No video URL available for playback"}, // a file outside the media folders
      {record({}, "file:///etc/passwd"), {}, {}, "Failed to load video: Exception: Security: URL must use HTTPS (got: file)"},
      {record({}, "http://media.test/v.mp4"),
       {},
       {},
       "Failed to load video: Exception: Security: URL must use HTTPS (got: http)"},
      {record({}, "https://evil.test/v.mp4"),
       {},
       {},
       "Failed to load video: Exception: Security: URL from unexpected domain: evil.test"},
      {record({}), "https://media.test/v.mp4", "Connection timed out",
       "Video took too long to load. Try refreshing or check your connection."},
      {record({}), "https://media.test/v.mp4", "Not Found", "Failed to load video: Not Found"},
  };
  for (const Case &c : cases) {
    auto model = make(c.json, c.fallback);
    // A player error only applies once start has picked the address without error, so that is
    // checked first.
    if (!c.playerError.isEmpty()) {
      EXPECT_FALSE(model->hasError());
      model->playerFailed(c.playerError);
    }
    EXPECT_TRUE(model->hasError()) << c.json.toStdString();
    EXPECT_EQ(model->errorMessage(), c.message) << c.json.toStdString();
    // No error leaves the model initialized.
    EXPECT_FALSE(model->isInitialized());
  }
}

// A failure of the address that the connection may have caused offers a
// retry, which picks the source again as the start did (the file first),
// with its own time limit; a failure a retry cannot mend (a refused address,
// a missing file at the host, a stream that is no video) offers none, and
// asking anyway changes nothing.
TEST_F(VideoModelTest, AConnectionFailureCanBeRetriedAndOthersCannot) {
  struct Case {
    const char *how;
    QString json;
    std::function<void(VideoMessageModel &)> failure;
    bool canRetry;
  };
  const QString address = QStringLiteral("https://media.test/v.mp4");
  // The second playerFailed argument marks a network error; "Internal data stream error." allows a
  // retry both with and without it. "Could not determine type of stream." does not allow one.
  const Case cases[] = {
      {"the start limit", record({}, address), [&](VideoMessageModel &) { time.advance(30s); }, true},
      {"an unknown host", record({}, address), [](VideoMessageModel &m) { m.playerFailed("Could not resolve server name."); },
       true},
      {"a network error", record({}, address), [](VideoMessageModel &m) { m.playerFailed("Internal data stream error.", true); },
       true},
      {"a broken stream", record({}, address), [](VideoMessageModel &m) { m.playerFailed("Internal data stream error."); }, true},
      {"a missing file at the host", record({}, address), [](VideoMessageModel &m) { m.playerFailed("Not Found"); }, false},
      {"no video at the address", record({}, address),
       [](VideoMessageModel &m) { m.playerFailed("Could not determine type of stream."); }, false},
      {"a refused address", record({}, "https://evil.test/v.mp4"), [](VideoMessageModel &) {}, false},
      {"no record", QStringLiteral("not json"), [](VideoMessageModel &) {}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.how);
    auto model = make(c.json);
    c.failure(*model);
    ASSERT_TRUE(model->hasError());
    EXPECT_EQ(model->canRetry(), c.canRetry);
    const QString message = model->errorMessage();
    QSignalSpy changed(model.get(), &VideoMessageModel::changed);
    // Where no retry is offered, retry keeps the error and its message and emits no changed
    // signal.
    model->retry();
    if (!c.canRetry) {
      EXPECT_TRUE(model->hasError());
      EXPECT_EQ(model->errorMessage(), message);
      EXPECT_EQ(changed.count(), 0);
      continue;
    }
    // A retry clears the error and returns to the address, since these records have no file. It
    // makes a player again and starts a fresh 30 s limit.
    EXPECT_FALSE(model->hasError());
    EXPECT_FALSE(model->canRetry());
    EXPECT_EQ(model->source(), QUrl(address));
    EXPECT_TRUE(model->decoderActive()) << "a player is made again";
    model->retry(); // a second press while it tries: nothing more
    EXPECT_EQ(model->source(), QUrl(address));
    time.advance(29999ms);
    EXPECT_FALSE(model->hasError());
    time.advance(1ms);
    // Once that limit runs out a retry is offered again. One more retry followed by a ready player
    // plays once.
    EXPECT_TRUE(model->canRetry()) << "the retry has its own limit";
    model->retry();
    QSignalSpy play(model.get(), &VideoMessageModel::playRequested);
    model->playerReady();
    EXPECT_TRUE(model->isInitialized());
    EXPECT_EQ(play.count(), 1);
  }

  // With a saved file the retry tries the file first again.
  const QString file = MediaFolders::makeFile(dirs.videos() + "/clip.mp4", 200000);
  // The first failure, from the local player, falls back silently. The second, a network failure
  // on the address, offers a retry that goes back to the file.
  auto model = make(record(file, address));
  model->playerFailed("no decoder");
  model->playerFailed("Could not connect: Network is unreachable");
  ASSERT_TRUE(model->canRetry());
  model->retry();
  EXPECT_TRUE(model->playingFromFile());
  EXPECT_EQ(model->source(), QUrl::fromLocalFile(QFileInfo(file).canonicalFilePath()));
}

// Controls stay shown until 2999 ms after playing starts and hide at 3000 ms. A tap while playing
// asks to pause and keeps controls shown with no hide. A tap while paused asks to play, which is
// the second request after playerReady's, and hides them again 3 s later.
TEST_F(VideoModelTest, ControlsHideThreeSecondsAfterPlayAndTapsToggle) {
  auto model = make(record({}, "https://media.test/v.mp4"));
  QSignalSpy play(model.get(), &VideoMessageModel::playRequested);
  QSignalSpy pause(model.get(), &VideoMessageModel::pauseRequested);
  model->playerReady();
  model->setPlaying(true);
  time.advance(2999ms);
  EXPECT_TRUE(model->showControls());
  time.advance(1ms);
  EXPECT_FALSE(model->showControls());

  model->tapVideo(); // playing: pauses, controls shown and stay
  EXPECT_EQ(pause.count(), 1);
  model->setPlaying(false);
  EXPECT_TRUE(model->showControls());
  time.advance(10s);
  EXPECT_TRUE(model->showControls());

  model->tapVideo(); // paused: plays, controls hide 3 s later
  EXPECT_EQ(play.count(), 2);
  model->setPlaying(true);
  time.advance(3s);
  EXPECT_FALSE(model->showControls());
}

// Outside buffering, a report 65 ms after the last taken one is dropped and one 66 ms after is
// taken. So 100 and 166 are taken and 165 is not. A buffering report is taken at once and shows
// the controls with no hide, making three positionChanged signals in all.
TEST_F(VideoModelTest, PositionReportsAreThrottledExceptWhileBuffering) {
  auto model = make(record({}, "https://media.test/v.mp4"));
  model->playerReady();
  model->setPlaying(true);
  QSignalSpy moved(model.get(), &VideoMessageModel::positionChanged);
  model->reportPosition(100, false);
  time.advance(65ms);
  model->reportPosition(165, false); // dropped
  EXPECT_EQ(model->position(), 100);
  time.advance(1ms);
  model->reportPosition(166, false);
  EXPECT_EQ(model->position(), 166);
  time.advance(3s); // the controls hid
  EXPECT_FALSE(model->showControls());
  model->reportPosition(170, true); // buffering: taken at once, controls shown and kept
  EXPECT_EQ(model->position(), 170);
  EXPECT_TRUE(model->showControls());
  time.advance(10s);
  EXPECT_TRUE(model->showControls());
  EXPECT_EQ(moved.count(), 3);
}

// A speed change sets speedText and emits one notice with the text and a third argument of 1000.
// Destroying the model while the start limit is pending leaves no pending timer, so the 60 s
// advance runs nothing.
TEST_F(VideoModelTest, SpeedNoticeAndDestroyingWhileStartingIsSafe) {
  auto model = make(record({}, "https://media.test/v.mp4"));
  QSignalSpy notices(model.get(), &VideoMessageModel::notice);
  model->changePlaybackSpeed(1.5);
  EXPECT_EQ(model->speedText(), "1.5x");
  ASSERT_EQ(notices.count(), 1);
  EXPECT_EQ(notices.at(0).at(0).toString(), "Speed: 1.5x");
  EXPECT_EQ(notices.at(0).at(2).toInt(), 1000);
  model.reset(); // the start time-out is pending
  EXPECT_EQ(time.timers().pendingTimers(), 0u);
  time.advance(60s);
}

// beginSave offers the file's name and extension, and returns an empty map on a second press until
// finishSave. finishSave adds the extension to a chosen name without one (saved becomes
// saved.mp4), gives one notice and ends saving. A model with only an address has no file, so it
// gets an empty map and a failure notice.
TEST_F(VideoModelTest, SaveCopiesTheFileOnceAndRefusesWithoutOne) {
  const QString file = MediaFolders::makeFile(dirs.videos() + "/clip.mp4", 200000, "data");
  auto model = make(record(file));
  QSignalSpy notices(model.get(), &VideoMessageModel::notice);
  const QVariantMap offer = model->beginSave();
  EXPECT_EQ(offer.value("suggestedName").toString(), "clip.mp4");
  EXPECT_EQ(offer.value("allowedExtension").toString(), "mp4");
  EXPECT_TRUE(model->beginSave().isEmpty()); // a second press while saving
  model->finishSave(QUrl::fromLocalFile(dirs.root() + "/saved"));
  EXPECT_TRUE(QFileInfo::exists(dirs.root() + "/saved.mp4"));
  ASSERT_EQ(notices.count(), 1);
  EXPECT_EQ(notices.at(0).at(0).toString(), "✓ Video saved");
  EXPECT_FALSE(model->isSaving());

  auto remote = make(record({}, "https://media.test/v.mp4"));
  QSignalSpy remoteNotices(remote.get(), &VideoMessageModel::notice);
  EXPECT_TRUE(remote->beginSave().isEmpty());
  ASSERT_EQ(remoteNotices.count(), 1);
  EXPECT_EQ(remoteNotices.at(0).at(0).toString(), "Failed to save: Exception: Video file not found");
  EXPECT_FALSE(remote->isSaving());
}

} // namespace
} // namespace orvel
