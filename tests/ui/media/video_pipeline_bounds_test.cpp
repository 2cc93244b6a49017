// The bounds on the media backend's video pipelines, seen on real players:
// a second hook on the same GStreamer signal keeps the elements the backend
// builds, and the test reads what they were set to once the video shows,
// then lets it play to its end (a bounded queue must not stall it).
#include "views/media/video_pipeline_bounds.h"

#include "support/async_helpers.h"
#include "support/required_component.h"

#include <QFileInfo>
#include <QMediaPlayer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVideoFrame>
#include <QVideoSink>

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <vector>

#undef signals
#include <glib-object.h>

namespace orvel {
namespace {

// The record of what the emission hook has seen, shared by the hook and the test thread, so every
// access takes the mutex. Each element in known holds one reference, which keeps the pointers in
// the two lists valid until clear.
struct Seen {
  std::mutex mutex;
  std::set<GObject *> known;
  std::vector<GObject *> decoders;
  std::vector<GObject *> videoQueues;

  // Drops the reference each element got in watch, so the elements can be freed with their
  // pipeline. The lists hold the same pointers and are emptied without unrefs, so each element is
  // unreffed exactly once.
  void clear() {
    std::lock_guard lock(mutex);
    for (GObject *object : known) g_object_unref(object);
    known.clear();
    decoders.clear();
    videoQueues.clear();
  }
};

// A single global, because the hook is installed once for the process and gets no user data.
Seen seen;

// The emission hook for deep-element-added: values[1] is the bin the element went into and
// values[2] the element itself. Returning TRUE keeps the hook installed for later emissions.
gboolean watch(GSignalInvocationHint *, guint count, const GValue *values, gpointer) {
  if (count < 3) return TRUE;
  auto *parent = static_cast<GObject *>(g_value_get_object(&values[1]));
  auto *element = static_cast<GObject *>(g_value_get_object(&values[2]));
  const char *type = G_OBJECT_TYPE_NAME(element);
  gchar *parentName = nullptr;
  g_object_get(parent, "name", &parentName, nullptr);
  // Decoders are recognised by the avdec_ type-name prefix. Queues count only when their parent
  // bin is named videoOutput or videoSinkBin, so queues elsewhere in the pipeline are ignored.
  const bool decoder = g_str_has_prefix(type, "avdec_");
  const bool videoQueue = g_strcmp0(type, "GstQueue") == 0 &&
                          (g_strcmp0(parentName, "videoOutput") == 0 || g_strcmp0(parentName, "videoSinkBin") == 0);
  g_free(parentName);
  std::lock_guard lock(seen.mutex);
  // An element can be reported again by an outer bin. The set turns away the repeat, so each
  // element is reffed and listed once.
  if ((decoder || videoQueue) && seen.known.insert(element).second) {
    g_object_ref(element);
    (decoder ? seen.decoders : seen.videoQueues).push_back(element);
  }
  return TRUE;
}

// The backend's bounds are installed before the hook is added. The static lambda runs once per
// process, so a later call neither installs again nor adds a second hook. It returns false when
// GstBin is not registered or has no deep-element-added signal.
bool watchPipelines() {
  static const bool installed = [] {
    VideoPipelineBounds::install();
    const GType bin = g_type_from_name("GstBin");
    const guint signal = bin ? g_signal_lookup("deep-element-added", bin) : 0;
    if (!signal) return false;
    g_signal_add_emission_hook(signal, 0, &watch, nullptr, nullptr);
    return true;
  }();
  return installed;
}

// An H.264 clip of two seconds in 4:2:0, as generated videos are.
bool makeClip(const QString &path, int width, int height) {
  // Returns false without the tool, after a failed or crashed run, or for an empty file, and the
  // caller then skips the test. Sixty buffers at 30/1 make the two seconds, and the I420 caps
  // force 4:2:0 before x264enc.
  const QString gst = QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0"));
  if (gst.isEmpty()) return false;
  QProcess process;
  process.start(gst,
                {QStringLiteral("-q"), QStringLiteral("videotestsrc"), QStringLiteral("num-buffers=60"), QStringLiteral("!"),
                 QStringLiteral("video/x-raw,width=%1,height=%2,framerate=30/1").arg(width).arg(height), QStringLiteral("!"),
                 QStringLiteral("videoconvert"), QStringLiteral("!"), QStringLiteral("video/x-raw,format=I420"),
                 QStringLiteral("!"), QStringLiteral("x264enc"), QStringLiteral("speed-preset=ultrafast"), QStringLiteral("!"),
                 QStringLiteral("mp4mux"), QStringLiteral("!"), QStringLiteral("filesink"), QStringLiteral("location=") + path});
  process.waitForFinished(60000);
  return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 && QFileInfo(path).size() > 0;
}

int intProperty(GObject *object, const char *name) {
  int value = -1;
  g_object_get(object, name, &value, nullptr);
  return value;
}

unsigned uintProperty(GObject *object, const char *name) {
  guint value = 0;
  g_object_get(object, name, &value, nullptr);
  return value;
}

// The settings are read as soon as a frame shows, since the backend has set them by then; playing
// to the end afterwards shows the bounded queue does not stall.
TEST(VideoPipelineBounds, PlayersDecodeWithThreadsBySizeAndQueueFewFrames) {
  const QByteArray backend = qgetenv("QT_MEDIA_BACKEND");
  // An unset variable means the default backend, taken here as GStreamer.
  if (!backend.isEmpty() && backend != "gstreamer") GTEST_SKIP() << "the bounds apply to the GStreamer backend only";
  struct Case {
    int width, height, threads;
  };
  // 1280x720 is the largest picture decoded on one thread.
  const Case cases[] = {{1280, 720, VideoPipelineBounds::kSmallThreads}, {1920, 1080, VideoPipelineBounds::kThreads}};
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // If any clip cannot be made, the whole test is skipped before the hook is installed.
  for (const Case &c : cases)
    if (!makeClip(dir.filePath(QStringLiteral("clip_%1.mp4").arg(c.height)), c.width, c.height))
      ORVEL_SKIP_WITHOUT_COMPONENT() << "gst-launch-1.0 with videotestsrc, x264enc and mp4mux is needed to make the clips";
  ASSERT_TRUE(watchPipelines());

  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    const QString path = dir.filePath(QStringLiteral("clip_%1.mp4").arg(c.height));
    // Clears the elements of the previous case, so the check for a single decoder is about this
    // player alone.
    seen.clear();
    {
      int frames = 0;
      QVideoSink sink;
      // Declared after the sink, so the player is destroyed first and never outlives its sink.
      QMediaPlayer player;
      player.setVideoSink(&sink);
      // Only valid frames count: an invalid one adds zero.
      QObject::connect(&sink, &QVideoSink::videoFrameChanged, [&](const QVideoFrame &frame) { frames += frame.isValid(); });
      player.setSource(QUrl::fromLocalFile(path));
      player.play();
      ASSERT_TRUE(test::waitUntil([&] { return frames > 0; }, 30000)) << "no frame shown";
      {
        std::lock_guard lock(seen.mutex);
        // Holding the lock keeps the hook from changing the lists while they are read.
        ASSERT_EQ(seen.decoders.size(), 1u);
        EXPECT_EQ(intProperty(seen.decoders[0], "max-threads"), c.threads);
        ASSERT_FALSE(seen.videoQueues.empty());
        for (GObject *queue : seen.videoQueues)
          EXPECT_EQ(uintProperty(queue, "max-size-buffers"), VideoPipelineBounds::kQueuedFrames);
      }
      EXPECT_TRUE(test::waitUntil([&] { return player.mediaStatus() == QMediaPlayer::EndOfMedia; }, 60000))
          << "the video did not play to its end; status " << int(player.mediaStatus()) << ", " << frames << " frames";
    }
    // Clears again once the player is gone, releasing the references so the elements do not
    // outlive their pipeline.
    seen.clear();
  }
}

} // namespace
} // namespace orvel
