/*
 * Tests the gallery pick of ImageVisionService through a fake picker that answers with a path into
 * a temporary directory. pick and refused settle the service's task and return its result or
 * whether it failed with UnreadableImageError. The tests cover these rules: small PNG, JPEG, GIF
 * and WebP files come back byte for byte, labelled by their content. Other kinds, pictures larger
 * than 2048 pixels and files above kReencodeAbove come back as JPEG. Unreadable files are refused.
 * A cancelled or failing picker, and the camera, give none.
 */
#include "attachment_files.h"
#include "services/attachments/image_recompressor.h"
#include "services/attachments/image_vision_service.h"
#include "services/attachments/no_image_file_picker.h"
#include "support/async_helpers.h"

#include <QImageReader>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace orvel {
namespace {

// Records the options it was asked with. It throws when fail is set and otherwise answers with
// answer.
class FakeImageFilePicker final : public ImageFilePicker {
public:
  std::optional<QString> answer;
  bool fail = false;
  std::optional<ImagePickOptions> asked;
  QThread *resumedOn = nullptr;

  QCoro::Task<std::optional<QString>> pickImage(ImagePickOptions options) override {
    asked = options;
    // The throw happens inside the coroutine, so it reaches the service when the task is awaited;
    // the tests expect the service to answer none with no error.
    if (fail) throw std::runtime_error("dialog broke");
    co_return answer;
  }
};

// Reports the thread the caller is on once the pick completes.
QCoro::Task<QThread *> threadAfterPick(ImageVisionService &service) {
  co_await service.pickImageFromGallery();
  co_return QThread::currentThread();
}

class ImageVisionServiceTest : public ::testing::Test {
protected:
  QString write(const QString &name, const QByteArray &bytes) {
    const QString path = dir.filePath(name);
    EXPECT_TRUE(test::writeFile(path, bytes));
    return path;
  }
  // Uses a limit of 60000 for the settle, since re-encoding large pictures is slow. It expects no
  // error, so a refused pick fails this helper; use refused for those. If the task gave no value,
  // the result is nullopt.
  std::optional<PickedImageResult> pick(const QString &path) {
    picker->answer = path;
    auto probe = test::settle(service.pickImageFromGallery(), 60000);
    EXPECT_TRUE(probe->done);
    EXPECT_FALSE(probe->error);
    return probe->value ? *probe->value : std::nullopt;
  }
  // The pick of a file that holds no readable picture: refused, never none.
  bool refused(const QString &path) {
    picker->answer = path;
    auto probe = test::settle(service.pickImageFromGallery(), 60000);
    EXPECT_TRUE(probe->done);
    return errorIs<UnreadableImageError>(probe->error);
  }
  static QByteArray bytesOf(const PickedImageResult &result) { return QByteArray::fromBase64(result.base64Data.toLatin1()); }
  static QImage decoded(const PickedImageResult &result) { return QImage::fromData(bytesOf(result)); }
  // A PNG padded after its end marker to exactly size bytes; decoders stop
  // at the marker, so it still reads as the same picture.
  static QByteArray paddedPng(qsizetype size) {
    QByteArray png = test::encode(test::noiseImage(600, 600, QImage::Format_RGB32), "png");
    EXPECT_LT(png.size(), size);
    png.append(QByteArray(size - png.size(), '\0'));
    return png;
  }

  QTemporaryDir dir;
  std::shared_ptr<FakeImageFilePicker> picker = std::make_shared<FakeImageFilePicker>();
  ImageVisionService service{picker};
};

// The longer side is cut to 2048 and the other is scaled and rounded to the nearest pixel.
// Examples: 4096x1025 gives 1025/2 = 512.5, which becomes 513. 4097x1000 gives 1000*2048/4097 ≈
// 499.9, which becomes 500. 2049x1 keeps 1. Pictures no larger than 2048 stay as they are.
TEST_F(ImageVisionServiceTest, TargetSizeKeepsRatioRoundingHalvesAway) {
  struct Case {
    QSize in, out;
  };
  const Case cases[] = {
      {{4000, 3000}, {2048, 1536}}, {{3000, 4000}, {1536, 2048}}, {{2048, 2048}, {2048, 2048}},
      {{1000, 1000}, {1000, 1000}}, {{4096, 4096}, {2048, 2048}}, {{4096, 1025}, {2048, 513}},
      {{1025, 4096}, {513, 2048}},  {{4097, 1000}, {2048, 500}},  {{2049, 1}, {2048, 1}},
  };
  for (const auto &c : cases) EXPECT_EQ(ImageRecompressor::targetSize(c.in), c.out) << c.in.width() << "x" << c.in.height();
}

TEST_F(ImageVisionServiceTest, SmallImagesOfTheFourKindsComeBackUntouchedLabelledAsWhatTheyAre) {
  const QImage picture = test::noiseImage(300, 200, QImage::Format_RGB32);
  const QByteArray png = test::encode(picture, "png");
  const QByteArray jpeg = test::encode(picture, "jpeg");
  // Qt reads GIF but does not write it: the smallest GIF there is.
  const QByteArray gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00"
                       ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02"
                       "D\x01\x00;",
                       43);
  struct Case {
    QString name;
    QByteArray bytes;
    QString mime;
  };
  // The MIME type comes from the bytes: a PNG named .jpg or .heic is still labelled image/png.
  // Upper-case extensions and names with no extension also pass.
  std::vector<Case> cases = {{"a.png", png, "image/png"},
                             {"b.PNG", png, "image/png"},
                             {"c.jpg", jpeg, "image/jpeg"},
                             {"d.JPEG", jpeg, "image/jpeg"},
                             {"e.gif", gif, "image/gif"},
                             // The content decides, never the name.
                             {"png-named.jpg", png, "image/png"},
                             {"g.heic", png, "image/png"},
                             {"noext", jpeg, "image/jpeg"}};
  // WebP is tried only where a WebP writer is installed.
  if (QImageWriter::supportedImageFormats().contains("webp"))
    cases.push_back({"f.webp", test::encode(picture, "webp"), "image/webp"});
  for (const auto &c : cases) {
    ASSERT_FALSE(c.bytes.isEmpty()) << c.name.toStdString();
    const QString path = write(c.name, c.bytes);
    const auto result = pick(path);
    ASSERT_TRUE(result) << c.name.toStdString();
    EXPECT_EQ(bytesOf(*result), c.bytes) << c.name.toStdString();
    EXPECT_EQ(result->mimeType, c.mime) << c.name.toStdString();
    EXPECT_EQ(result->fileName, c.name);
    EXPECT_EQ(result->filePath, path);
    EXPECT_EQ(result->size, c.bytes.size());
  }
}

TEST_F(ImageVisionServiceTest, OtherKindsAndPicturesPastTheBoundsGoOutAsJpegWithinThem) {
  // Small files all: without the picker's bounds they would go out as they
  // are (a BMP under the JPEG label, a wide PNG past 2048 pixels).
  QImage flat(3000, 1000, QImage::Format_RGB32);
  flat.fill(Qt::darkCyan);
  struct Case {
    QString name;
    QByteArray bytes;
    QSize expected;
  };
  // Expected sizes come from targetSize: 3000x1000 gives 1000*2048/3000 ≈ 682.7, which becomes
  // 683. The BMP keeps its 300x200 size but is still re-encoded, because BMP is not a kind that is
  // passed through.
  const Case cases[] = {
      {"scan.bmp", test::encode(test::noiseImage(300, 200, QImage::Format_RGB32), "bmp"), {300, 200}},
      {"wide.png", test::encode(flat, "png"), {2048, 683}},
      {"tall.jpg", test::encode(flat.transformed(QTransform().rotate(90)), "jpeg"), {683, 2048}},
  };
  for (const auto &c : cases) {
    // Each file is below the size threshold, so any re-encoding comes from its kind or its pixel
    // size.
    ASSERT_LT(c.bytes.size(), ImageVisionService::kReencodeAbove) << c.name.toStdString();
    const auto result = pick(write(c.name, c.bytes));
    ASSERT_TRUE(result) << c.name.toStdString();
    EXPECT_EQ(result->mimeType, "image/jpeg") << c.name.toStdString();
    // A JPEG starts with the bytes FF D8.
    EXPECT_TRUE(bytesOf(*result).startsWith("\xFF\xD8")) << c.name.toStdString();
    EXPECT_EQ(decoded(*result).size(), c.expected) << c.name.toStdString();
    EXPECT_EQ(result->size, bytesOf(*result).size());
    EXPECT_EQ(result->fileName, c.name);
  }
}

TEST_F(ImageVisionServiceTest, ExactlyFourMebibytesIsKeptOneByteMoreIsReencoded) {
  // The boundary is inclusive: a file of exactly kReencodeAbove bytes keeps its PNG bytes. One
  // byte more is re-encoded, and it still decodes to 600x600 because the padding follows the end
  // marker.
  const QByteArray exact = paddedPng(ImageVisionService::kReencodeAbove);
  const auto kept = pick(write("exact.png", exact));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->mimeType, "image/png");
  EXPECT_EQ(bytesOf(*kept), exact);

  const auto reencoded = pick(write("over.png", paddedPng(ImageVisionService::kReencodeAbove + 1)));
  ASSERT_TRUE(reencoded);
  EXPECT_EQ(reencoded->mimeType, "image/jpeg");
  EXPECT_EQ(reencoded->fileName, "over.png");
  EXPECT_TRUE(bytesOf(*reencoded).startsWith("\xFF\xD8"));
  EXPECT_EQ(decoded(*reencoded).size(), QSize(600, 600));
  EXPECT_EQ(reencoded->size, bytesOf(*reencoded).size());
}

TEST_F(ImageVisionServiceTest, LargeImagesAreShrunkToTheLongestSideAsJpeg) {
  struct Case {
    QString name;
    QImage image;
    QSize expected;
  };
  // The number of noisy rows sets each PNG's size so that it lies between kReencodeAbove and
  // kMaxImageBytes, as the asserts below check. The first two must also shrink, for example
  // 4000x3000 to 2048x1536.
  const Case cases[] = {
      {"landscape.png", test::noiseImage(4000, 3000, QImage::Format_RGB32, 560), {2048, 1536}},
      {"portrait.png", test::noiseImage(3000, 4000, QImage::Format_RGB32, 700), {1536, 2048}},
      // 16-bit RGBA noise: about 8 MB for a picture that needs no shrinking.
      {"square.png", test::noiseImage(1000, 1000, QImage::Format_RGBA64), {1000, 1000}},
  };
  for (const auto &c : cases) {
    const QByteArray png = test::encode(c.image, "png");
    ASSERT_GT(png.size(), ImageVisionService::kReencodeAbove) << c.name.toStdString();
    ASSERT_LE(png.size(), ImageVisionService::kMaxImageBytes) << c.name.toStdString();
    const auto result = pick(write(c.name, png));
    ASSERT_TRUE(result) << c.name.toStdString();
    EXPECT_EQ(result->mimeType, "image/jpeg");
    EXPECT_EQ(decoded(*result).size(), c.expected) << c.name.toStdString();
  }
}

TEST_F(ImageVisionServiceTest, TransparentPixelsBecomeWhiteInTheJpeg) {
  QImage image = test::noiseImage(1000, 1000, QImage::Format_RGBA64);
  // In RGBA64 each pixel is four 16-bit values with alpha last, so this makes every pixel fully
  // transparent. A light pixel in the centre shows that the JPEG was laid on white, not black.
  for (int y = 0; y < image.height(); ++y) {
    auto *line = reinterpret_cast<quint16 *>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) line[4 * x + 3] = 0;
  }
  const QByteArray png = test::encode(image, "png");
  ASSERT_GT(png.size(), ImageVisionService::kReencodeAbove);
  const auto result = pick(write("clear.png", png));
  ASSERT_TRUE(result);
  const QColor pixel = decoded(*result).pixelColor(500, 500);
  EXPECT_GT(pixel.lightness(), 240);
}

TEST_F(ImageVisionServiceTest, WebpIsDecodedThroughTheFormatPlugins) {
  if (!QImageWriter::supportedImageFormats().contains("webp")) GTEST_SKIP() << "no WebP plug-in";
  // Quality 100 is lossless WebP: noise stays big.
  const QByteArray webp = test::encode(test::noiseImage(1400, 1400, QImage::Format_RGB32), "webp", 100);
  ASSERT_GT(webp.size(), ImageVisionService::kReencodeAbove);
  const auto result = pick(write("photo.webp", webp));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->mimeType, "image/jpeg");
  EXPECT_EQ(decoded(*result).size(), QSize(1400, 1400));
}

TEST_F(ImageVisionServiceTest, DecodableFileAboveTenMebibytesIsReencodedFromDisk) {
  // This PNG is larger than kMaxImageBytes. It must still be decoded, and the JPEG it becomes must
  // be no larger than kMaxImageBytes.
  const QByteArray png = test::encode(test::noiseImage(1300, 1300, QImage::Format_RGBA64), "png");
  ASSERT_GT(png.size(), ImageVisionService::kMaxImageBytes);
  const auto result = pick(write("big.png", png));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->mimeType, "image/jpeg");
  EXPECT_EQ(decoded(*result).size(), QSize(1300, 1300));
  EXPECT_LE(result->size, ImageVisionService::kMaxImageBytes);
}

TEST_F(ImageVisionServiceTest, FilesWithNoReadablePictureAreRefusedNotSent) {
  const QByteArray png = test::encode(test::noiseImage(300, 200, QImage::Format_RGB32), "png");
  struct Case {
    QString name;
    QByteArray bytes;
  };
  // Random bytes below, at and just above kMaxImageBytes, a PNG cut in half and an empty file must
  // all be refused. So must a missing path and a directory, below.
  const Case cases[] = {
      {"IMG_1.heic", test::randomBytes(5 * 1024 * 1024)},
      {"IMG_2.heic", test::randomBytes(ImageVisionService::kMaxImageBytes)},
      {"IMG_3.heic", test::randomBytes(ImageVisionService::kMaxImageBytes + 1)},
      {"small.png", test::randomBytes(2000)},
      // A valid header whose picture breaks off.
      {"cut.png", png.left(png.size() / 2)},
      {"empty.png", QByteArray()},
  };
  for (const auto &c : cases) EXPECT_TRUE(refused(write(c.name, c.bytes))) << c.name.toStdString();
  EXPECT_TRUE(refused(dir.filePath("missing.png")));
  EXPECT_TRUE(refused(dir.path()));
}

TEST_F(ImageVisionServiceTest, HugeSparseFileIsRefusedWithoutBeingRead) {
  const QString path = dir.filePath("huge.jpg");
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // resize extends the file without writing its contents, so the 11 GiB file costs little disk
    // on usual file systems.
    ASSERT_TRUE(file.resize(11LL * 1024 * 1024 * 1024));
  }
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  EXPECT_TRUE(refused(path));
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  // ru_maxrss is in KiB: reading the file whole would add gigabytes.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024);
}

TEST_F(ImageVisionServiceTest, NothingPickedOrAFailingPickerAnswersNone) {
  // An empty path counts as nothing picked. The options the picker was asked with are checked here
  // too.
  EXPECT_FALSE(pick(QString()));
  EXPECT_EQ(picker->asked, (ImagePickOptions{2048, 2048, 85}));
  picker->answer.reset();
  auto cancelled = test::settle(service.pickImageFromGallery());
  ASSERT_TRUE(cancelled->value);
  EXPECT_FALSE(*cancelled->value);

  // A picker that throws gives none with no error, the same as a cancelled pick.
  picker->fail = true;
  auto failed = test::settle(service.pickImageFromGallery());
  ASSERT_TRUE(failed->done);
  EXPECT_FALSE(failed->error);
  ASSERT_TRUE(failed->value);
  EXPECT_FALSE(*failed->value);
}

TEST_F(ImageVisionServiceTest, CameraAndWindowlessPickerAnswerNone) {
  picker->answer = write("a.png", test::encode(test::noiseImage(10, 10, QImage::Format_RGB32), "png"));
  // The camera answers none without asking the picker, which is why asked stays empty.
  auto camera = test::settle(service.pickImageFromCamera());
  ASSERT_TRUE(camera->value);
  EXPECT_FALSE(*camera->value);
  EXPECT_FALSE(picker->asked);

  ImageVisionService windowless(std::make_shared<NoImageFilePicker>());
  auto none = test::settle(windowless.pickImageFromGallery());
  ASSERT_TRUE(none->value);
  EXPECT_FALSE(*none->value);
}

TEST_F(ImageVisionServiceTest, ResumesOnTheEventLoopThread) {
  // This file is above the threshold, so the pick goes through re-encoding before the caller
  // resumes, and the caller must be back on the test's thread.
  picker->answer = write("big.png", paddedPng(ImageVisionService::kReencodeAbove + 1));
  auto probe = test::settle(threadAfterPick(service), 60000);
  ASSERT_TRUE(probe->value);
  EXPECT_EQ(*probe->value, QThread::currentThread());
}

} // namespace
} // namespace orvel
