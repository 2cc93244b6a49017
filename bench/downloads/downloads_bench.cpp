// Throughput and memory of a 1 GiB media download over loopback HTTPS:
// the download manager against curl on the same server in the same run,
// then a resume after a cut at 40 %. Resident memory is sampled every
// 50 ms during each transfer; its growth over the level before is shown,
// and so is the CPU time of the event loop's thread and of the others
// (Qt's network thread) during the best run.
//
//   orvel_downloads_bench [size in MiB, default 1024]
#include "services/api/fal/fal_download_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <map>

#include <sys/resource.h>
#include <unistd.h>

using namespace orvel;

namespace {

qint64 residentKiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray &line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
  return 0;
}

// CPU seconds of this process's threads other than the calling one, by
// thread id (threads that ended are gone from the list).
std::map<QByteArray, double> otherThreadsCpu() {
  std::map<QByteArray, double> cpu;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  const QByteArray self = QByteArray::number(static_cast<qint64>(gettid()));
  for (const QString &tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    if (tid.toUtf8() == self) continue;
    QFile stat(QStringLiteral("/proc/self/task/") + tid + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    // utime and stime are fields 14 and 15, counted after the name's ')'.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 12) cpu[tid.toUtf8()] = (fields[11].toLongLong() + fields[12].toLongLong()) / tick;
  }
  return cpu;
}

double threadCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Outcome {
  double seconds = 0;
  qint64 peakGrowthKiB = 0;
  double mainCpu = 0;  // the event loop's thread
  double otherCpu = 0; // every other thread of the process (Qt's network thread)
  QString error;
};

Outcome download(const std::shared_ptr<FalDownloadManager> &manager, const QString &dest, const QString &url) {
  Outcome outcome;
  const qint64 before = residentKiB();
  qint64 peak = before;
  const std::map<QByteArray, double> cpuBefore = otherThreadsCpu();
  std::map<QByteArray, double> cpuSeen = cpuBefore;
  auto sampleCpu = [&] {
    for (const auto &[tid, seconds] : otherThreadsCpu()) cpuSeen[tid] = seconds;
  };
  const double mainBefore = threadCpuSeconds();
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    peak = std::max(peak, residentKiB());
    sampleCpu();
  });
  sampler.start(50);
  // A blocking loop, as in the application: processEvents with a time
  // limit never waits, so looping on it would spin the thread.
  QEventLoop loop;
  bool done = false;
  QElapsedTimer clock;
  clock.start();
  [](std::shared_ptr<FalDownloadManager> m, QString d, QString u, bool *done, QString *error,
     QEventLoop *loop) -> QCoro::Task<void> {
    try {
      co_await m->downloadFile(d, FalFileType::mp4, u);
    } catch (const std::exception &e) {
      *error = errorText(e);
    }
    *done = true;
    loop->quit();
  }(manager, dest, url, &done, &outcome.error, &loop);
  if (!done) loop.exec();
  outcome.seconds = clock.nsecsElapsed() / 1e9;
  outcome.mainCpu = threadCpuSeconds() - mainBefore;
  sampleCpu();
  for (const auto &[tid, seconds] : cpuSeen) {
    const auto it = cpuBefore.find(tid);
    outcome.otherCpu += seconds - (it == cpuBefore.end() ? 0.0 : it->second);
  }
  peak = std::max(peak, residentKiB());
  outcome.peakGrowthKiB = peak - before;
  return outcome;
}

double curlSeconds(const QString &caFile, const QString &url, const QString &out) {
  QElapsedTimer clock;
  clock.start();
  const int rc =
      QProcess::execute(QStringLiteral(ORVEL_BENCH_CURL), {"-s", "-f", "--http1.1", "--cacert", caFile, "-o", out, url});
  if (rc != 0) std::fprintf(stderr, "curl failed: %d\n", rc);
  return clock.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
  const qint64 size = mib * 1024 * 1024;
  QTemporaryDir dir;
  const QString cert = dir.filePath("cert.pem"), key = dir.filePath("key.pem");
  QProcess openssl;
  openssl.setProcessChannelMode(QProcess::ForwardedOutputChannel); // its progress dots stay out of the figures
  openssl.setStandardErrorFile(QProcess::nullDevice());
  openssl.start(QStringLiteral(ORVEL_BENCH_OPENSSL),
                {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                 "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert});
  if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) return 1;
  QDir().mkpath(dir.filePath("srv"));
  {
    // Random bytes, so no layer can shortcut the content.
    QFile media(dir.filePath("srv/video.mp4"));
    media.open(QIODevice::WriteOnly);
    QByteArray block(1 << 20, '\0');
    quint64 x = 88172645463325252ULL;
    for (qint64 written = 0; written < size; written += block.size()) {
      for (qsizetype i = 0; i + 8 <= block.size(); i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        memcpy(block.data() + i, &x, 8);
      }
      if (written == 0)
        block.replace(0, 12,
                      QByteArray("\x00\x00\x00\x18"
                                 "ftypisom",
                                 12));
      media.write(block);
    }
  }
  QProcess server;
  server.start(QStringLiteral(ORVEL_BENCH_PYTHON), {QStringLiteral(ORVEL_BENCH_MEDIA_SERVER), dir.filePath("srv"), cert, key});
  if (!server.waitForReadyRead(10000)) return 1;
  const QString base = "https://127.0.0.1:" + QString::fromUtf8(server.readLine().trimmed());

  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.addCaCertificates(QSslCertificate::fromPath(cert));
  QSslConfiguration::setDefaultConfiguration(tls);

  RealTimers timers;
  FalDownloadManager::Config config;
  config.mediaHosts = {"127.0.0.1"};
  auto manager = FalDownloadManager::create(
      MediaDownloadSlots::create(), [](const HttpClient::Options &o) { return HttpClient::create(o); }, timers, config);

  const QString url = base + "/video.mp4";
  // Warm-up: TLS and network set-up happen once per process, not per file.
  download(manager, dir.filePath("warm.mp4"), url + "?cut=0.01");
  QFile::remove(dir.filePath("warm.mp4.partial"));
  // Alternating runs, the best of two each, so both see the same machine.
  double curlBest = 1e9;
  Outcome whole;
  whole.seconds = 1e9;
  for (int run = 0; run < 2; ++run) {
    curlBest = std::min(curlBest, curlSeconds(cert, url, dir.filePath("curl.mp4")));
    QFile::remove(dir.filePath("curl.mp4"));
    const Outcome o = download(manager, dir.filePath("whole.mp4"), url);
    QFile::remove(dir.filePath("whole.mp4"));
    if (!o.error.isEmpty()) whole.error = o.error;
    if (o.seconds < whole.seconds) {
      whole.mainCpu = o.mainCpu;
      whole.otherCpu = o.otherCpu;
    }
    whole.seconds = std::min(whole.seconds, o.seconds);
    whole.peakGrowthKiB = std::max(whole.peakGrowthKiB, o.peakGrowthKiB);
  }

  // The cut: the first transfer ends at 40 %, the next resumes from there.
  const QString resumed = dir.filePath("resumed.mp4");
  const Outcome cut = download(manager, resumed, url + "?cut=0.4");
  const qint64 partial = QFileInfo(resumed + ".partial").size();
  const Outcome resume = download(manager, resumed, url);
  const bool intact = QFileInfo(resumed).size() == size;

  auto rate = [&](qint64 bytes, double s) { return bytes / 1048576.0 / s; };
  std::printf("file: %lld MiB over loopback HTTPS\n", static_cast<long long>(mib));
  std::printf("curl:             %.2f s  %.0f MiB/s (best of two runs)\n", curlBest, rate(size, curlBest));
  std::printf("download manager: %.2f s  %.0f MiB/s (best of two)  ratio to curl %.2f (goal >= 0.80)  RSS growth %.1f MB "
              "(largest; goal <= 20)%s%s\n",
              whole.seconds, rate(size, whole.seconds), curlBest / whole.seconds, whole.peakGrowthKiB / 1024.0,
              whole.error.isEmpty() ? "" : "  error: ", qPrintable(whole.error));
  std::printf("                  CPU of that run: event loop thread %.2f s (%.0f %% of it), other threads %.2f s (%.0f %%)\n",
              whole.mainCpu, 100.0 * whole.mainCpu / whole.seconds, whole.otherCpu, 100.0 * whole.otherCpu / whole.seconds);
  std::printf("cut at 40%%:       partial %lld bytes (%.1f %%)  %s\n", static_cast<long long>(partial), 100.0 * partial / size,
              qPrintable(cut.error.left(120)));
  std::printf("resume:           %.2f s  %.0f MiB/s for the rest  RSS growth %.1f MB  file %s%s%s\n", resume.seconds,
              rate(size - partial, resume.seconds), resume.peakGrowthKiB / 1024.0, intact ? "complete" : "WRONG SIZE",
              resume.error.isEmpty() ? "" : "  error: ", qPrintable(resume.error));
  // Let the transfers' last events run: a client released while the
  // application object is torn down waits on Qt's network thread for ever.
  manager->close();
  manager.reset();
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  server.closeWriteChannel();
  server.waitForFinished(5000);
  const bool ok = whole.error.isEmpty() && resume.error.isEmpty() && intact && partial > 0;
  return ok ? 0 : 1;
}
