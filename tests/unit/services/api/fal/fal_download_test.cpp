// Media downloads against a loopback HTTPS media host (the test certificate
// trusted, the host list replaced): the shared downloadSlots, resumption, redirects
// checked hop by hop, the stall and size limits on virtual time.
#include "core/errors.h"
#include "services/api/fal/fal_download_exception.h"
#include "services/api/fal/fal_download_manager.h"
#include "support/async_helpers.h"
#include "support/fake_http_server.h"
#include "support/forwarding_http_client.h"
#include "support/test_certificate.h"
#include "support/virtual_time.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;

namespace {

// An MP4 of `size` bytes whose content tells every offset apart.
QByteArray mp4Bytes(qint64 size) {
  QByteArray data(size, '\0');
  // The low byte of i*7 + i/251: the slower term breaks the 256-byte cycle of i*7. For example,
  // offset 0 gives 0 but offset 256 gives 1, so bytes appended at a wrong offset show as a
  // mismatch.
  for (qint64 i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  // The first 12 bytes are overwritten with a fixed header so the content type check accepts the
  // file as MP4. The explicit length is needed because the literal starts with NUL bytes.
  data.replace(0, 12,
               QByteArray("\x00\x00\x00\x18"
                          "ftypisom",
                          12));
  return data;
}

QByteArray readAll(const QString &path) {
  QFile f(path);
  // A missing or unreadable file reads as empty, which never equals the non-empty content the
  // tests expect.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &data) {
  QFile f(path);
  // An ASSERT inside a void helper returns only from the helper, not from the calling test.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(data);
}

// Answers a GET for `data` honouring "Range: bytes=<n>-" with a 206.
FakeHttpResponse rangedAnswer(const FakeHttpRequest &r, const QByteArray &data) {
  const QByteArray range = r.header("Range").value_or(QByteArray());
  if (range.startsWith("bytes=") && range.endsWith("-")) {
    // Strips "bytes=" and the trailing "-": for "bytes=400000-" (13 characters), mid(6, 6) gives
    // 400000.
    const qint64 from = range.mid(6, range.size() - 7).toLongLong();
    // Content-Range goes from the offset to the last byte over the total, for example bytes
    // 400000-999999/1000000. Only the remaining bytes are sent, in 64 KiB pieces.
    return FakeHttpResponse(206)
        .header("Content-Range", "bytes " + QByteArray::number(from) + "-" + QByteArray::number(data.size() - 1) + "/" +
                                     QByteArray::number(data.size()))
        .writeInPieces(data.mid(from), 64 * 1024);
  }
  // A missing Range header, or one in any other form, gets the whole body with 200.
  return FakeHttpResponse(200).writeInPieces(data, 64 * 1024);
}

// A transport whose size probes (HEAD) fail with `error`, which is no
// transport failure; every other request goes out as it is.
class ProbeFailsClient final : public ForwardingHttpClient {
public:
  ProbeFailsClient(std::shared_ptr<HttpClient> inner, std::function<void()> error)
      : ForwardingHttpClient(std::move(inner)), _error(std::move(error)) {}
  // The error is raised before the request is sent, so a failing HEAD never reaches the server;
  // the test counts zero HEADs to prove this.
  QCoro::Task<HttpResponse> send(HttpRequest request, CancelToken cancel) override {
    auto transport = inner();
    if (request.method == "HEAD") _error();
    co_return co_await transport->send(std::move(request), cancel);
  }

private:
  std::function<void()> _error;
};

class FalDownloadTest : public VirtualTimeTest {
protected:
  FalDownloadManager::Config config() const {
    FalDownloadManager::Config c;
    // Only loopback names are allowed media hosts, so the fake server passes and any other
    // redirect target is refused.
    c.mediaHosts = {"127.0.0.1", "localhost"};
    return c;
  }
  std::shared_ptr<FalDownloadManager> manager(FalDownloadManager::Config c) {
    auto m = FalDownloadManager::create(
        downloadSlots, [](const HttpClient::Options &o) { return HttpClient::create(o); }, time.timers(), std::move(c));
    // Kept so that TearDown can close every manager a test created.
    _managers.push_back(m);
    return m;
  }
  std::shared_ptr<FalDownloadManager> manager() { return manager(config()); }
  QString url(const QString &path) const { return media.url(path).toString(); }
  QString dest(const QString &name) const { return dir.filePath(name); }

  int countOf(const QByteArray &method, const QByteArray &path) const {
    int n = 0;
    for (const auto &r : media.requests())
      if (r.method == method && r.path == path) ++n;
    return n;
  }

  // Held responses are released first so stalled transfers can end. The managers are closed next,
  // and events are then pumped so their endings are handled.
  void TearDown() override {
    media.release();
    for (auto &m : _managers) m->close();
    pumpEvents();
  }

  // trust is declared before media, so by member order its setup runs before the HTTPS server is
  // built and is undone after the server is destroyed.
  TrustTestCertificate trust;
  FakeHttpServer media{FakeHttpServer::Mode::Https};
  QTemporaryDir dir;
  std::shared_ptr<MediaDownloadSlots> downloadSlots = MediaDownloadSlots::create();

private:
  std::vector<std::shared_ptr<FalDownloadManager>> _managers;
};

} // namespace

TEST_F(FalDownloadTest, AFourthAndFifthDownloadWaitTheirTurnInOrder) {
  const QByteArray video = mp4Bytes(150'000);
  // /1 answers after a short real pause; /2 and /3 hold their head back.
  media.route("GET", "/1.mp4", FakeHttpResponse(200, video).delayHead(100));
  media.route("GET", "/2.mp4", FakeHttpResponse(200, video).stallHead());
  media.route("GET", "/3.mp4", FakeHttpResponse(200, video).stallHead());
  media.route("GET", "/4.mp4", FakeHttpResponse(200, video));
  media.route("GET", "/5.mp4", FakeHttpResponse(200, video));
  auto m = manager();
  auto other = manager(); // the limit spans managers
  auto d1 = probe(m->downloadFile(dest("1.mp4"), FalFileType::mp4, url("/1.mp4")));
  auto d2 = probe(other->downloadFile(dest("2.mp4"), FalFileType::mp4, url("/2.mp4")));
  auto d3 = probe(m->downloadFile(dest("3.mp4"), FalFileType::mp4, url("/3.mp4")));
  auto d4 = probe(other->downloadFile(dest("4.mp4"), FalFileType::mp4, url("/4.mp4")));
  auto d5 = probe(m->downloadFile(dest("5.mp4"), FalFileType::mp4, url("/5.mp4")));
  // Across both managers, the first three downloads take the three slots and the fourth and fifth
  // queue.
  EXPECT_EQ(downloadSlots->active(), 3);
  EXPECT_EQ(downloadSlots->waiting(), 2);

  ASSERT_TRUE(waitUntil([&] { return d5->done; }, 20000));
  EXPECT_FALSE(d1->error) << errorText(d1->error).toStdString();
  EXPECT_FALSE(d4->error) << errorText(d4->error).toStdString();
  EXPECT_FALSE(d5->error) << errorText(d5->error).toStdString();
  // /2 and /3 are still held, so /4 and /5 can only have run one after the other in the slot that
  // /1 freed.
  EXPECT_FALSE(d2->done);
  EXPECT_FALSE(d3->done);
  EXPECT_EQ(readAll(dest("5.mp4")), video);

  QList<QByteArray> gets;
  for (const auto &r : media.requests())
    if (r.method == "GET") gets << r.path;
  ASSERT_EQ(gets.size(), 5);
  EXPECT_EQ(gets.mid(3), (QList<QByteArray>{"/4.mp4", "/5.mp4"})) << "the waiters start in the order they asked";

  // Releasing the held heads lets /2 and /3 finish, after which no slot is in use.
  media.release();
  ASSERT_TRUE(waitUntil([&] { return d2->done && d3->done; }, 20000));
  EXPECT_EQ(downloadSlots->active(), 0);
}

TEST_F(FalDownloadTest, ResumptionFromThePartialFile) {
  const QByteArray video = mp4Bytes(1'000'000);
  struct Case {
    const char *name;
    bool honoursRange;
    bool headKnowsSize;
  };
  // One server honours Range with 206, one ignores it and sends 200, and one refuses HEAD with 405
  // so the size stays unknown.
  for (const Case c : {Case{"206 appends the rest", true, true}, Case{"200 rewrites the partial", false, true},
                       Case{"size unknown: partial dropped, whole file", true, false}}) {
    SCOPED_TRACE(c.name);
    const QString path = dest(QString::fromUtf8(c.name).left(3) + ".mp4");
    // Each case starts from a 400 000-byte partial file, 40% of the video.
    writeFile(FalDownloadManager::partialPath(path), video.left(400'000));
    const int before = media.requestCount();
    const QString served = "/" + QString::fromUtf8(c.name).left(3).replace(' ', '_') + ".mp4";
    const QByteArray servedPath = served.toUtf8();
    // A 200 HEAD reports the full body's length as the known size; 405 leaves the size unknown.
    media.route("HEAD", servedPath, c.headKnowsSize ? FakeHttpResponse(200, video) : FakeHttpResponse(405));
    // honours is copied into the handler because c ends with this iteration while the handler may
    // still be called; video lives for the whole test.
    media.route("GET", servedPath, [&, honours = c.honoursRange](const FakeHttpRequest &r) {
      return honours ? rangedAnswer(r, video) : FakeHttpResponse(200).writeInPieces(video, 64 * 1024);
    });
    std::vector<double> progress;
    auto d =
        settle(manager()->downloadFile(path, FalFileType::mp4, url(served), [&](double f) { progress.push_back(f); }), 20000);
    ASSERT_TRUE(d->done);
    ASSERT_FALSE(d->error) << errorText(d->error).toStdString();
    EXPECT_EQ(*d->value, path);
    EXPECT_EQ(readAll(path), video);
    EXPECT_FALSE(QFile::exists(FalDownloadManager::partialPath(path)));

    const FakeHttpRequest &get = media.lastRequest();
    // Exactly two requests per case, the HEAD probe and one GET, so a 200 that ignored Range is
    // not retried.
    ASSERT_EQ(media.requestCount(), before + 2);
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(get.header("Accept-Encoding"), QByteArray("identity"));
    // The Range is sent whenever the size is known, even to the server that ignores it. With the
    // size unknown the partial is dropped and no Range goes out.
    if (c.headKnowsSize) EXPECT_EQ(get.header("Range"), QByteArray("bytes=400000-"));
    else EXPECT_FALSE(get.header("Range"));
    ASSERT_FALSE(progress.empty());
    // Only a real resume starts progress above the partial's 0.4 of the file; the other cases
    // promise nothing about the first value.
    if (c.honoursRange && c.headKnowsSize) EXPECT_GT(progress.front(), 0.4);
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    // In every case progress ends exactly at 1.0 and never exceeds it.
    for (double f : progress) EXPECT_LE(f, 1.0);
  }
}

// Whatever makes the size probe fail, the size is unknown: the old partial
// file is dropped and the file is fetched whole.
TEST_F(FalDownloadTest, AnyFailureOfTheSizeProbeFetchesTheWholeFile) {
  const QByteArray video = mp4Bytes(300'000);
  media.route("GET", "/v.mp4", [&](const FakeHttpRequest &r) { return rangedAnswer(r, video); });
  struct Case {
    const char *name;
    std::function<void()> error;
  };
  // Three kinds of throw on the HEAD path: the app's StateError, its base Exception and a plain
  // std::runtime_error. Each must be treated as an unknown size, not as a failed download.
  const std::vector<Case> cases = {
      {"a state error", [] { throw StateError("the probe's client is gone"); }},
      {"an exception", [] { throw Exception("the probe broke"); }},
      {"a standard exception", [] { throw std::runtime_error("out of sockets"); }},
  };
  int i = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dest("probe" + QString::number(i++) + ".mp4");
    writeFile(FalDownloadManager::partialPath(path), video.left(100'000));
    // This manager builds its clients through ProbeFailsClient, so only its probes fail. It shares
    // downloadSlots with the fixture and is closed here rather than in TearDown.
    auto m = FalDownloadManager::create(
        downloadSlots,
        [error = c.error](const HttpClient::Options &o) {
          return std::make_shared<ProbeFailsClient>(HttpClient::create(o), error);
        },
        time.timers(), config());
    auto d = settle(m->downloadFile(path, FalFileType::mp4, url("/v.mp4")), 20000);
    m->close();
    ASSERT_TRUE(d->done);
    ASSERT_FALSE(d->error) << errorText(d->error).toStdString();
    EXPECT_EQ(readAll(path), video);
    EXPECT_FALSE(QFile::exists(FalDownloadManager::partialPath(path)));
    EXPECT_FALSE(media.lastRequest().header("Range")) << "fetched whole, not resumed";
  }
  // Across all cases no HEAD reached the server, and each case made exactly one GET.
  EXPECT_EQ(countOf("HEAD", "/v.mp4"), 0);
  EXPECT_EQ(countOf("GET", "/v.mp4"), 3);
}

TEST_F(FalDownloadTest, ACompletePartialFileSkipsTheTransfer) {
  const QByteArray video = mp4Bytes(200'000);
  const QString path = dest("done.mp4");
  // The partial already holds every byte the HEAD reports, so it becomes the destination file and
  // no GET is made.
  writeFile(FalDownloadManager::partialPath(path), video);
  media.route("HEAD", "/v.mp4", FakeHttpResponse(200, video));
  auto d = settle(manager()->downloadFile(path, FalFileType::mp4, url("/v.mp4")), 20000);
  ASSERT_FALSE(d->error) << errorText(d->error).toStdString();
  EXPECT_EQ(readAll(path), video);
  EXPECT_EQ(countOf("GET", "/v.mp4"), 0);
}

TEST_F(FalDownloadTest, AStalledBodyFailsAfterAMinuteKeepsThePartialAndFreesItsSlot) {
  const QByteArray video = mp4Bytes(500'000);
  // Each of these routes declares 500 000 bytes, sends 300 000 and then holds the rest, keeping
  // its connection and its slot.
  for (const char *p : {"/s1.mp4", "/s2.mp4", "/s3.mp4"})
    media.route("GET", p,
                FakeHttpResponse(200).contentLength(video.size()).write(video.left(300'000)).stall().write(video.mid(300'000)));
  media.route("GET", "/next.mp4", FakeHttpResponse(200, video));
  auto m = manager();
  std::vector<std::shared_ptr<TaskProbe<QString>>> stalled;
  // These three take every slot, so next waits in the queue behind them.
  for (const char *name : {"s1.mp4", "s2.mp4", "s3.mp4"})
    stalled.push_back(probe(m->downloadFile(dest(name), FalFileType::mp4, url(QString("/") + name))));
  auto next = probe(m->downloadFile(dest("next.mp4"), FalFileType::mp4, url("/next.mp4")));
  // Waits in real time until all three partials hold 300 000 bytes, so each stall clock has seen
  // its last piece before virtual time moves.
  ASSERT_TRUE(waitUntil(
      [&] {
        for (const char *name : {"s1.mp4", "s2.mp4", "s3.mp4"})
          if (QFileInfo(dest(name) + ".partial").size() != 300'000) return false;
        return true;
      },
      20000));
  pumpEvents();
  // 59 s of silence is still under the 60 s stall limit.
  time.advance(std::chrono::seconds(59));
  pumpEvents();
  EXPECT_FALSE(stalled[0]->done);
  EXPECT_FALSE(next->done) << "three stalled transfers hold every slot";

  // The 60th second fails all three stalled downloads, which frees their slots for next.
  time.advance(std::chrono::seconds(1));
  ASSERT_TRUE(waitUntil([&] { return next->done; }, 20000));
  EXPECT_FALSE(next->error) << errorText(next->error).toStdString();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(stalled[i]->done);
    ASSERT_TRUE(stalled[i]->error);
    EXPECT_TRUE(errorText(stalled[i]->error)
                    .startsWith("FalDownloadException: Download failed: TimeoutException: No data received for 60 seconds"))
        << errorText(stalled[i]->error).toStdString();
  }
  EXPECT_EQ(QFileInfo(dest("s1.mp4.partial")).size(), 300'000) << "kept for a later resume";
  EXPECT_FALSE(QFile::exists(dest("s1.mp4")));
  EXPECT_EQ(downloadSlots->active(), 0);
  // The connection count can lag behind the failure, so it is waited on before it is checked.
  waitUntil([&] { return media.openConnectionCount() == 0; }, 5000);
  EXPECT_EQ(media.openConnectionCount(), 0) << "the stalled requests were aborted on the wire";
}

TEST_F(FalDownloadTest, TheStallLimitCountsFromTheLastPiece) {
  // Pieces at 0 s and 50 s: the body is silent from 50 s on and fails at
  // 110 s, not at 60 s from its start.
  const QByteArray video = mp4Bytes(500'000);
  media.route("GET", "/late.mp4",
              FakeHttpResponse(200)
                  .contentLength(video.size())
                  .write(video.left(100'000))
                  .stall()
                  .write(video.mid(100'000, 100'000))
                  .stall()
                  .write(video.mid(200'000)));
  auto d = probe(manager()->downloadFile(dest("late.mp4"), FalFileType::mp4, url("/late.mp4")));
  const QString partial = dest("late.mp4.partial");
  // Waits until the first 100 000 bytes are on disk and the server is holding at its first stall.
  ASSERT_TRUE(waitUntil([&] { return QFileInfo(partial).size() == 100'000 && media.stalledCount() == 1; }, 20000));
  // 50 s of virtual silence, under the limit; the release then lets the second piece through.
  time.advance(std::chrono::seconds(50));
  media.release();
  // The body stalls again with 200 000 bytes written, and the stall clock restarts at this 50 s
  // mark.
  ASSERT_TRUE(waitUntil([&] { return QFileInfo(partial).size() == 200'000 && media.stalledCount() == 1; }, 20000));
  pumpEvents();
  // 59 s after the second piece (109 s in all) the download is still running.
  time.advance(std::chrono::seconds(59));
  pumpEvents();
  EXPECT_FALSE(d->done) << errorText(d->error).toStdString();

  // The next second makes 60 s of silence, which fails the download at 110 s.
  time.advance(std::chrono::seconds(1));
  ASSERT_TRUE(waitUntil([&] { return d->done; }, 20000));
  ASSERT_TRUE(d->error);
  EXPECT_TRUE(
      errorText(d->error).startsWith("FalDownloadException: Download failed: TimeoutException: No data received for 60 seconds"))
      << errorText(d->error).toStdString();
  // The partial keeps both pieces for a later resume.
  EXPECT_EQ(QFileInfo(partial).size(), 200'000);
  ASSERT_TRUE(waitUntil([&] { return media.openConnectionCount() == 0; }, 5000)) << "the stalled request was aborted on the wire";
}

TEST_F(FalDownloadTest, EveryRedirectHopIsCheckedAgainstTheMediaHosts) {
  const QByteArray video = mp4Bytes(120'000);
  // self is the server's own base URL, so a redirect to it stays on an allowed host and on HTTPS.
  const QByteArray self = media.url("/").toString().toUtf8();
  media.route("HEAD", "/ok.mp4", FakeHttpResponse(200, video));
  media.route("GET", "/ok.mp4", FakeHttpResponse(200, video));
  // Here the size probe itself is redirected away from the allowed hosts.
  media.route("HEAD", "/head-off.mp4", FakeHttpResponse(302).header("Location", "https://evil.example/x.mp4"));
  // This handler serves both methods: HEAD reports the size, while GET redirects to /hop.mp4,
  // whose next hop goes off the allowed hosts.
  media.route("", "/get-off.mp4", [&](const FakeHttpRequest &r) {
    if (r.method == "HEAD") return FakeHttpResponse(200, video);
    return FakeHttpResponse(302).header("Location", "/hop.mp4");
  });
  // a.b.localhost is refused because the host list names localhost exactly, not its subdomains.
  media.route("GET", "/hop.mp4", FakeHttpResponse(307).header("Location", "https://a.b.localhost/x.mp4"));
  // Plain http to an allowed host is still refused by the scheme check.
  media.route("GET", "/plain.mp4", FakeHttpResponse(301).header("Location", "http://127.0.0.1/x.mp4"));
  media.route("GET", "/good.mp4", FakeHttpResponse(302).header("Location", self + "ok.mp4"));
  // A redirect to itself repeats until the hop limit is reached.
  media.route("GET", "/loop.mp4", FakeHttpResponse(302).header("Location", "/loop.mp4"));

  struct Case {
    const char *path;
    QString error; // empty: succeeds
  };
  const std::vector<Case> cases = {
      {"/good.mp4", {}},
      {"/head-off.mp4", "Download failed: Exception: Security: URL from unexpected domain: evil.example"},
      {"/get-off.mp4", "Download failed: Exception: Security: URL from unexpected domain: a.b.localhost"},
      {"/plain.mp4", "Download failed: Exception: Security: URL must use HTTPS (got: http)"},
      {"/loop.mp4", "Download failed: FalDownloadException: Too many redirects"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    const QString path = dest(QString::fromUtf8(c.path).mid(1));
    auto d = settle(manager()->downloadFile(path, FalFileType::mp4, url(c.path)), 20000);
    ASSERT_TRUE(d->done);
    if (c.error.isEmpty()) {
      EXPECT_FALSE(d->error) << errorText(d->error).toStdString();
      EXPECT_EQ(readAll(path), video);
      continue;
    }
    ASSERT_TRUE(d->error);
    EXPECT_TRUE(errorText(d->error).startsWith("FalDownloadException: " + c.error)) << errorText(d->error).toStdString();
    EXPECT_FALSE(QFile::exists(path));
  }
  EXPECT_EQ(countOf("GET", "/head-off.mp4"), 0) << "refused at the probe's hop";
  EXPECT_EQ(countOf("GET", "/hop.mp4"), 1);
  EXPECT_EQ(countOf("GET", "/loop.mp4"), 6) << "the first request and five hops";
}

TEST_F(FalDownloadTest, ABodyPastTheCapStopsThereAndLeavesNoFile) {
  FalDownloadManager::Config c = config();
  // A 64 KiB cap on images, which the error message shows as 64.0 KB.
  c.imageMaxBytes = 64 * 1024;
  // 8 header bytes followed by 200 KiB of filler, more than three times the cap.
  const QByteArray png = QByteArray("\x89PNG\r\n\x1A\n", 8) + QByteArray(200 * 1024, 'p');
  // No stated length: only the bytes tell; the rest is held back, so only
  // stopping at the cap can end the download.
  media.route("GET", "/big.png",
              FakeHttpResponse(200).chunked().writeInPieces(png.left(96 * 1024), 16 * 1024).stall().write(png.mid(96 * 1024)));
  // The declared length is already over the cap and nothing is written before the stall, so only a
  // check against the declared length can end this download.
  media.route("GET", "/declared.png", FakeHttpResponse(200).contentLength(png.size()).stall().write(png));
  for (const char *name : {"big.png", "declared.png"}) {
    SCOPED_TRACE(name);
    const QString path = dest(name);
    auto d = settle(manager(c)->downloadFile(path, FalFileType::png, url(QString("/") + name)), 20000);
    ASSERT_TRUE(d->done);
    ASSERT_TRUE(d->error);
    EXPECT_TRUE(errorText(d->error).contains("FalDownloadException: File exceeds the maximum size of 64.0 KB"))
        << errorText(d->error).toStdString();
    // A download stopped at the cap leaves neither the destination nor the partial file behind.
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(QFile::exists(FalDownloadManager::partialPath(path)));
  }
  EXPECT_EQ(downloadSlots->active(), 0);
}

TEST_F(FalDownloadTest, FailuresNameTheUrlAndLeaveNoDestination) {
  media.route("GET", "/gone.mp4", FakeHttpResponse(500, "oops"));
  media.route("GET", "/junk.mp4", FakeHttpResponse(200, QByteArray(150'000, 'j')));
  media.route("GET", "/late.mp4", FakeHttpResponse(200, mp4Bytes(150'000)).stallHead());
  const QString gone = url("/gone.mp4");
  auto d = settle(manager()->downloadFile(dest("gone.mp4"), FalFileType::mp4, gone), 20000);
  ASSERT_TRUE(d->error);
  // The URL is named twice, once by the inner error and once by the wrapper around it, each time
  // shortened by truncateUrl.
  EXPECT_EQ(errorText(d->error), "FalDownloadException: Download failed: FalDownloadException: Server returned 500 (URL: " +
                                     FalDownloadException::truncateUrl(gone) +
                                     ") (URL: " + FalDownloadException::truncateUrl(gone) + ")");

  // The body is long enough but carries no MP4 header, so the content check refuses it after the
  // transfer.
  d = settle(manager()->downloadFile(dest("junk.mp4"), FalFileType::mp4, url("/junk.mp4")), 20000);
  ASSERT_TRUE(d->error);
  EXPECT_TRUE(
      errorText(d->error).contains("Download failed: FalDownloadException: Downloaded file is invalid: Expected MP4 video "
                                   "but detected unknown."))
      << errorText(d->error).toStdString();
  EXPECT_FALSE(QFile::exists(dest("junk.mp4")));
  EXPECT_FALSE(QFile::exists(dest("junk.mp4.partial")));

  auto late = probe(manager()->downloadFile(dest("late.mp4"), FalFileType::mp4, url("/late.mp4")));
  // Waits until the server is holding the response head back; 60 virtual seconds without a head
  // then reach the connection timeout.
  ASSERT_TRUE(media.waitForStalled(1));
  pumpEvents();
  time.advance(std::chrono::seconds(60));
  ASSERT_TRUE(waitUntil([&] { return late->done; }, 20000));
  EXPECT_TRUE(errorText(late->error).startsWith("FalDownloadException: Download failed: TimeoutException: Connection timeout"))
      << errorText(late->error).toStdString();
  EXPECT_EQ(downloadSlots->active(), 0);
}

TEST(MediaDownloadSlots, AReleasedSlotGoesToTheFirstWaiterNeverToANewcomer) {
  // A single slot, so every take after the first has to queue.
  auto downloadSlots = MediaDownloadSlots::create(1);
  std::vector<int> order;
  auto take = [&](int id) -> QCoro::Task<void> {
    co_await downloadSlots->acquire();
    order.push_back(id);
  };
  // take(1) gets the free slot at once and records itself before the call returns.
  auto a = take(1);
  auto b = take(2);
  auto c = take(3);
  EXPECT_EQ(order, std::vector<int>{1});
  // The release passes the slot straight to the first waiter, so newcomer 4 queues behind 2 and 3.
  downloadSlots->release();
  auto d = take(4); // asks after the release: behind 2 and 3
  waitUntil([&] { return order.size() == 2; }, 2000);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  // Two releases: the slot passes from 2 to 3 and then from 3 to 4.
  downloadSlots->release();
  downloadSlots->release();
  waitUntil([&] { return order.size() == 4; }, 2000);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  // Passing the slot from one holder to the next keeps active at one; only the last release, with
  // nobody waiting, brings it to zero.
  EXPECT_EQ(downloadSlots->active(), 1);
  downloadSlots->release();
  EXPECT_EQ(downloadSlots->active(), 0);
}
