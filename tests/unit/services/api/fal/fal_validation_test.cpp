// The media file checks on real files made here (sparse where they are
// large) and the download address guard.
#include "core/errors.h"
#include "services/api/fal/fal_file_validator.h"
#include "services/api/fal/fal_url_validation.h"
#include "support/async_helpers.h"

#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;

namespace {

// Each test file starts with one of these headers; the bytes after it are filler or a hole.
const QByteArray kJpeg("\xFF\xD8\xFF\xE0", 4);
const QByteArray kPng("\x89PNG\r\n\x1A\n", 8);
const QByteArray kWebp("RIFF\x10\x00\x00\x00WEBPVP8 ", 16);
const QByteArray kMp4("\x00\x00\x00\x18"
                      "ftypisom",
                      12);

// Runs `f` with the process's descriptor limit lowered to the lowest free
// descriptor, so that no file can be opened meanwhile. Nothing that reports
// (and may open files) runs inside; false when the limit could not be set.
template <class F> bool withoutFreeDescriptors(F f) {
  // The current limits are saved first so they can be put back after `f` runs.
  rlimit saved{};
  if (getrlimit(RLIMIT_NOFILE, &saved) != 0) return false;
  // POSIX open returns the lowest free descriptor number. Once that descriptor is closed, a soft
  // limit equal to it leaves no number below the limit free, so every later open fails.
  const int lowestFree = ::open("/dev/null", O_RDONLY);
  if (lowestFree < 0) return false;
  ::close(lowestFree);
  rlimit lowered = saved;
  lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
  if (setrlimit(RLIMIT_NOFILE, &lowered) != 0) return false;
  f();
  // Returns false if the original limit cannot be restored, which fails the caller's ASSERT.
  return setrlimit(RLIMIT_NOFILE, &saved) == 0;
}

class FalValidationTest : public ::testing::Test {
protected:
  // A file of `size` bytes that starts with `header`; the rest is a hole.
  QString make(const QString &name, const QByteArray &header, qint64 size) {
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // left(size) writes only part of the header when the size is smaller than the header.
    file.write(header.left(size));
    // Resizing past the header leaves a hole, so cases of 60 MB or 2 GiB take almost no disk space
    // where the file system supports sparse files.
    if (size > header.size()) EXPECT_TRUE(file.resize(size));
    return path;
  }
  // Runs the async check to completion through settle and unwraps its value; both helpers assume
  // the task ended with a value, not an error.
  FalValidationResult image(const QString &path) { return *settle(validator.validateImage(path))->value; }
  FalValidationResult video(const QString &path) { return *settle(validator.validateVideo(path))->value; }

  QTemporaryDir dir;
  FalFileValidator validator;
};

} // namespace

TEST_F(FalValidationTest, ImagesAndVideosByBoundsAndMagicBytes) {
  struct Case {
    const char *name;
    QByteArray header;
    qint64 size;
    bool asVideo;
    std::optional<FalFileType> type; // none: invalid
    QString error;
  };
  // Image bounds are 5,120 to 52,428,800 bytes, both ends inclusive. Video bounds start at 102,400
  // bytes, and 2,147,483,649 is one byte over the maximum. 60,000,000 bytes divided by 1,048,576
  // gives the 57.22 MB in the message.
  const std::vector<Case> cases = {
      {"jpeg at the minimum", kJpeg, 5120, false, FalFileType::jpg, {}},
      {"jpeg one byte short",
       kJpeg,
       5119,
       false,
       {},
       "Image file too small (5.0 KB). Minimum: 5.0 KB. File may be truncated or corrupt."},
      {"png of 60 MB", kPng, 60'000'000, false, {}, "Image file too large (57.22 MB). Maximum: 50.00 MB."},
      {"png at the maximum", kPng, 52'428'800, false, FalFileType::png, {}},
      {"webp", kWebp, 10'000, false, FalFileType::webp, {}},
      {"riff that is no webp",
       QByteArray("RIFF\x10\x00\x00\x00WAVE", 12),
       10'000,
       false,
       {},
       "Expected image but detected unknown. File may be corrupt or wrong format."},
      {"mp4 as an image", kMp4, 10'000, false, {}, "Expected image but detected mp4. File may be corrupt or wrong format."},
      {"mp4", kMp4, 102'400, true, FalFileType::mp4, {}},
      {"mp4 of 2 GiB + 1", kMp4, 2'147'483'649LL, true, {}, "Video file too large (2048.00 MB). Maximum: 2048.00 MB."},
      {"small video",
       kMp4,
       102'399,
       true,
       {},
       "Video file too small (100.0 KB). Minimum: 100.0 KB. File may be truncated or corrupt."},
      {"jpeg as a video", kJpeg, 200'000, true, {}, "Expected MP4 video but detected jpg. File may be corrupt or wrong format."},
  };
  // Each file is named by its index, so no two cases share a path.
  int i = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = make(QString::number(i++), c.header, c.size);
    const FalValidationResult r = c.asVideo ? video(path) : image(path);
    if (c.type) {
      EXPECT_TRUE(r.isValid()) << r.toString().toStdString();
      EXPECT_EQ(r.fileType(), *c.type);
      EXPECT_EQ(r.size(), c.size);
    } else {
      EXPECT_FALSE(r.isValid());
      EXPECT_EQ(r.error().value_or(QString()), c.error);
      EXPECT_EQ(r.size(), 0);
      EXPECT_EQ(r.fileType(), FalFileType::unknown);
    }
  }
}

TEST_F(FalValidationTest, LinksMissingFilesAndShortHeaders) {
  const QString target = make("real.jpg", kJpeg, 6000);
  const QString link = dir.filePath("link.jpg");
  ASSERT_TRUE(QFile::link(target, link));
  // The symlink is rejected even though its target passes on its own, and the error names the link
  // path.
  EXPECT_EQ(image(link).error().value_or(QString()), "Symlinks are not allowed: " + link);
  EXPECT_TRUE(image(target).isValid());

  const QString missing = dir.filePath("missing.png");
  EXPECT_EQ(image(missing).error().value_or(QString()), "File does not exist: " + missing);
  EXPECT_EQ(video(missing).error().value_or(QString()), "File does not exist: " + missing);

  // A file that cannot be opened has no header. With every descriptor in
  // use, opening fails for any user, root included.
  const QString unreadableImage = make("locked.jpg", kJpeg, 6000);
  const QString unreadableVideo = make("locked.mp4", kMp4, 200'000);
  bool opened = true;
  std::optional<FalValidationResult> asImage, asVideo;
  // Both checks run synchronously inside the window with no free descriptors. `opened` confirms
  // that an ordinary open really failed there.
  ASSERT_TRUE(withoutFreeDescriptors([&] {
    opened = QFile(unreadableImage).open(QIODevice::ReadOnly);
    asImage = validator.checkImage(unreadableImage);
    asVideo = validator.checkVideo(unreadableVideo);
  }));
  ASSERT_FALSE(opened) << "the file could still be opened";
  EXPECT_EQ(asImage->error().value_or(QString()), "Could not read file header");
  EXPECT_EQ(asVideo->error().value_or(QString()), "Could not read file header");
  // Once the limit is restored, the same files pass, so the earlier failure came from opening and
  // not from the content.
  EXPECT_TRUE(image(unreadableImage).isValid()) << "readable again";
  EXPECT_TRUE(video(unreadableVideo).isValid());
}

TEST_F(FalValidationTest, ResultTextsAndSizes) {
  EXPECT_EQ(FalValidationResult::valid(5120, FalFileType::png).toString(), "Valid(FalFileType.png, 5.0 KB)");
  EXPECT_EQ(FalValidationResult::invalid("bad").toString(), "Invalid: bad");
  // Below 1,024 bytes the text is "n B". From there to 1,048,575 it is KB with one decimal, so
  // 1,048,575 shows as "1024.0 KB". From 1,048,576 it is MB with two decimals.
  const std::vector<std::pair<qint64, QString>> sizes = {
      {0, "0 B"},           {1023, "1023 B"},       {1024, "1.0 KB"},
      {5120, "5.0 KB"},     {102400, "100.0 KB"},   {1048575, "1024.0 KB"},
      {1048576, "1.00 MB"}, {52428800, "50.00 MB"}, {2147483648LL, "2048.00 MB"}};
  for (const auto &[bytes, text] : sizes) EXPECT_EQ(falFormatBytes(bytes), text) << bytes;
  EXPECT_EQ(falFileTypeText(FalFileType::webp), "FalFileType.webp");
}

TEST(FalDownloadUrl, HttpsAndTheMediaHostsOnly) {
  const QStringList hosts = {"media.test", "run.test"};
  struct Case {
    const char *url;
    QString error; // empty: accepted
  };
  // Only https is accepted. The host must be a listed host or a single label in front of one,
  // compared without regard to case. Deeper subdomains and look-alike hosts are rejected by name.
  // Other schemes are named in the error, and an empty or unparsable URL reports "invalid".
  const std::vector<Case> cases = {
      {"https://media.test/files/a.mp4", {}},
      {"https://v3.media.test/files/a.mp4", {}},
      {"https://RUN.test/x", {}},
      {"https://a.b.media.test/x", "Exception: Security: URL from unexpected domain: a.b.media.test"},
      {"https://media.tester/x", "Exception: Security: URL from unexpected domain: media.tester"},
      {"https://media.test.evil/x", "Exception: Security: URL from unexpected domain: media.test.evil"},
      {"https://evilmedia.test/x", "Exception: Security: URL from unexpected domain: evilmedia.test"},
      {"http://media.test/x", "Exception: Security: URL must use HTTPS (got: http)"},
      {"ftp://media.test/x", "Exception: Security: URL must use HTTPS (got: ftp)"},
      {"https://[::1", "Exception: Security: URL must use HTTPS (got: invalid)"},
      {"", "Exception: Security: URL must use HTTPS (got: invalid)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.url);
    try {
      validateFalDownloadUrl(QString::fromUtf8(c.url), hosts);
      EXPECT_TRUE(c.error.isEmpty()) << "accepted";
    } catch (const AppException &e) {
      // Every rejection is an AppException whose text form starts with "Exception: Security:",
      // followed by the specific reason.
      EXPECT_EQ(e.textForm(), c.error);
    }
  }
}

TEST(FalDownloadUrl, TheBuildsHostListIsTheDefault) {
  const QStringList hosts = falDefaultMediaHosts();
  // The default list has four hosts, and each accepts a one-label "v3." subdomain.
  EXPECT_EQ(hosts.size(), 4);
  for (const QString &h : hosts) EXPECT_TRUE(isAllowedFalHost("v3." + h, hosts)) << h.toStdString();
}
