// Run a Release build without sanitizers:
//   orvel_attachments_bench
// Each iteration starts the operation on the event loop and runs the loop
// until it ends, as the window would. A 1 ms timer ticks meanwhile; the
// counter loop_max_gap_ms is the longest time between two ticks over all
// iterations, that is the longest the window would have stalled. The
// counter work_cpu_ms is the CPU time of the other threads per iteration:
// the time the operation takes on an otherwise idle core, since each runs
// on one worker; on a loaded machine it is the fairer figure.
#include "services/attachments/file_text_extractor_service.h"
#include "services/attachments/image_file_picker.h"
#include "services/attachments/image_vision_service.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QCoro/QCoroTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

#include <sys/resource.h>

using namespace orvel;

namespace {

QTemporaryDir &workDir() {
  static QTemporaryDir dir;
  return dir;
}

void writeFile(const QString &path, const QByteArray &bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) qFatal("cannot write %s", qPrintable(path));
}

// A camera-like 6000 × 4000 picture: smooth colour fields with sensor noise.
const QString &photoPath() {
  static const QString path = [] {
    QImage image(6000, 4000, QImage::Format_RGB32);
    QRandomGenerator random(11);
    for (int y = 0; y < image.height(); ++y) {
      auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x) {
        const int n = int(random.bounded(24)) - 12;
        line[x] = qRgb(std::clamp(x * 255 / 6000 + n, 0, 255), std::clamp(y * 255 / 4000 + n, 0, 255),
                       std::clamp(((x + y) / 40) % 256 + n, 0, 255));
      }
    }
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    writer.write(image);
    const QString p = workDir().filePath("photo.jpg");
    writeFile(p, out);
    return p;
  }();
  return path;
}

// 50 A4 pages of text with a drawing on each.
const QByteArray &pdfBytes() {
  static const QByteArray bytes = [] {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(300);
    QPainter painter(&writer);
    const QString line = QStringLiteral("The quick brown fox jumps over the lazy dog; sphinx of black quartz, judge my vow. ");
    for (int page = 0; page < 50; ++page) {
      if (page > 0) writer.newPage();
      painter.setFont(QFont(QStringLiteral("Sans"), 18, QFont::Bold));
      painter.drawText(QPoint(100, 150), QStringLiteral("Chapter %1").arg(page + 1));
      painter.setFont(QFont(QStringLiteral("Sans"), 10));
      for (int row = 0; row < 60; ++row) painter.drawText(QPoint(100, 300 + row * 45), line + line.left(row % 20));
      painter.setBrush(QColor(40, 90, 200, 160));
      painter.drawEllipse(QRect(1500, 2900, 700 + page * 5, 400));
    }
    painter.end();
    return out;
  }();
  return bytes;
}

const QString &pdfPath() {
  static const QString path = [] {
    const QString p = workDir().filePath("book.pdf");
    writeFile(p, pdfBytes());
    return p;
  }();
  return path;
}

// 5 MB of CSV-like text with some non-ASCII words.
const QString &textPath() {
  static const QString path = [] {
    QByteArray out;
    for (int row = 0; out.size() < 5 * 1000 * 1000; ++row)
      out += QByteArray::number(row) + ",caf\xC3\xA9,\xE2\x82\xAC" + QByteArray::number(row * 7) +
             ",The quick brown fox jumps over the lazy dog\n";
    const QString p = workDir().filePath("data.csv");
    writeFile(p, out);
    return p;
  }();
  return path;
}

class PathPicker final : public ImageFilePicker {
public:
  explicit PathPicker(QString path) : _path(std::move(path)) {}
  QCoro::Task<std::optional<QString>> pickImage(ImagePickOptions) override {
    const QString path = _path; // co_return of a member would move it out
    co_return path;
  }

private:
  QString _path;
};

// Runs the task on the event loop with a 1 ms ticker; returns the longest
// gap between ticks in milliseconds.
template <class T> double runWithTicker(QCoro::Task<T> (*start)(), bool &ok) {
  QEventLoop loop;
  QElapsedTimer sinceTick;
  qint64 longest = 0;
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  ticker.setInterval(1);
  QObject::connect(&ticker, &QTimer::timeout, [&]() {
    longest = std::max(longest, sinceTick.nsecsElapsed());
    sinceTick.restart();
  });
  bool done = false;
  ticker.start();
  sinceTick.start();
  // Started from the loop, as a click would start it.
  QTimer::singleShot(0, [&]() {
    [](QCoro::Task<T> (*start)(), bool &done, bool &ok, QEventLoop &loop) -> QCoro::Task<void> {
      const auto result = co_await start();
      ok = bool(result);
      done = true;
      loop.quit();
    }(start, done, ok, loop);
  });
  if (!done) loop.exec();
  longest = std::max(longest, sinceTick.nsecsElapsed());
  return double(longest) / 1e6;
}

// The control: the loop with nothing but the ticker for 300 ms, showing the
// stalls that the machine itself causes (other processes, the scheduler).
QCoro::Task<std::optional<bool>> idle() {
  co_await QCoro::sleepFor(std::chrono::milliseconds(300));
  co_return true;
}
QCoro::Task<std::optional<PickedImageResult>> pickPhoto() {
  static ImageVisionService service(std::make_shared<PathPicker>(photoPath()));
  return service.pickImageFromGallery();
}
QCoro::Task<std::optional<PdfPages>> renderPdf() { return FileTextExtractorService::renderPdfPages(pdfBytes(), pdfPath()); }
QCoro::Task<std::optional<QString>> extractText() {
  return [](QString path) -> QCoro::Task<std::optional<QString>> {
    const ExtractedText text = co_await FileTextExtractorService::extractText(QStringLiteral("csv"), QByteArray(), path);
    co_return text.text;
  }(textPath());
}

double cpuMs(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

template <class T> void runCase(benchmark::State &state, QCoro::Task<T> (*start)(), double inputBytes) {
  double worstGap = 0;
  double workCpu = 0;
  for (auto _ : state) {
    bool ok = false;
    const double process = cpuMs(RUSAGE_SELF);
    const double loopThread = cpuMs(RUSAGE_THREAD);
    worstGap = std::max(worstGap, runWithTicker(start, ok));
    // The two clocks tick apart, so an idle worker can come out below zero.
    workCpu += std::max(0.0, (cpuMs(RUSAGE_SELF) - process) - (cpuMs(RUSAGE_THREAD) - loopThread));
    if (!ok) state.SkipWithError("the operation answered none");
  }
  state.counters["loop_max_gap_ms"] = worstGap;
  state.counters["work_cpu_ms"] = workCpu / double(state.iterations());
  state.counters["input_MB"] = inputBytes / 1e6;
}

void BM_IdleLoop(benchmark::State &state) { runCase(state, &idle, 0); }
void BM_PickAndReencode24MpJpeg(benchmark::State &state) { runCase(state, &pickPhoto, double(QFileInfo(photoPath()).size())); }
void BM_RenderFirstTenPagesOf50PagePdf(benchmark::State &state) { runCase(state, &renderPdf, double(pdfBytes().size())); }
void BM_Extract5MBText(benchmark::State &state) { runCase(state, &extractText, double(QFileInfo(textPath()).size())); }

BENCHMARK(BM_IdleLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PickAndReencode24MpJpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_RenderFirstTenPagesOf50PagePdf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_Extract5MBText)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

} // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  // Make the inputs before timing anything.
  photoPath();
  pdfPath();
  textPath();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
