#pragma once
// The fal image services through the real proxy: the fake fal queue sits
// behind the proxy on `upstream` (paths "/fal/<app>/..."), results come from
// `media`, a loopback HTTPS host the services are told to trust. Waits of
// the services run on virtual time, moved on only to timers due within
// 9 s (poll intervals and back-offs), never to a request's own limits.
#include "support/e2e/e2e_fixture.h"
#include "services/api/fal/fal_media_service_context.h"
#include "support/test_certificate.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <map>

namespace orvel::test {

// A JPEG or PNG header followed by filler, `size` bytes in all.
inline QByteArray imageBytes(qint64 size, bool png = false) {
  QByteArray data(size, 'x');
  const QByteArray head = png ? QByteArray("\x89PNG\r\n\x1a\n", 8) : QByteArray("\xFF\xD8\xFF\xE0", 4);
  data.replace(0, head.size(), head);
  return data;
}

class FalImageTest : public EndToEndTest {
protected:
  static constexpr const char *kDomain = "fal.test";

  void SetUp() override {
    EndToEndTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_FALSE(signIn().isEmpty());
    // Scripts replace each other per method and path (a route of the fake
    // server would keep its first answer).
    upstream.setHandler([this](const FakeHttpRequest &r) {
      const auto it = _scripts.find(r.method + ' ' + r.path);
      return it == _scripts.end() ? FakeHttpResponse::json(R"({"detail":"no script"})", 404) : it->second(r);
    });
  }
  void script(const QByteArray &method, const QByteArray &path, FakeHttpServer::Handler handler) {
    _scripts[method + ' ' + path] = std::move(handler);
  }
  void script(const QByteArray &method, const QByteArray &path, FakeHttpResponse response) {
    script(method, path, [response](const FakeHttpRequest &) { return response; });
  }
  void TearDown() override {
    media.release();
    EndToEndTest::TearDown();
  }

  FalMediaServiceContext context() {
    FalMediaServiceContext c;
    c.clientFactory = [](const HttpClient::Options &o) { return HttpClient::create(o); };
    c.timers = &time.timers();
    c.downloadSlots = downloadSlots;
    c.documentsDirectory = documents.path();
    c.mediaHosts = {QStringLiteral("127.0.0.1")};
    c.falDomain = QString::fromLatin1(kDomain);
    return c;
  }

  QString mediaUrl(const QString &path) const { return media.url(path).toString(); }

  // Serves an image at path (with its size on HEAD, so downloads report progress).
  void serveImage(const QByteArray &path, const QByteArray &bytes) {
    media.route("GET", path, FakeHttpResponse(200, bytes).header("Content-Type", "image/jpeg"));
    media.route("HEAD", path, FakeHttpResponse(200, bytes));
  }

  // Pumps events until done holds, moving virtual time on to short timers only.
  bool drive(const std::function<bool()> &done) { return driveVirtualTime(time, done, {.longestStep = 8999, .realMs = 60000}); }
  // Runs a task to its end that way.
  template <class T> std::shared_ptr<TaskProbe<T>> run(QCoro::Task<T> task) {
    auto p = probe(std::move(task));
    const qint64 start = time.nowMillis();
    EXPECT_TRUE(drive([&] { return p->done; })) << "no answer";
    elapsed = time.nowMillis() - start;
    return p;
  }

  // The requests the fake queue received for one path.
  QList<FakeHttpRequest> upstreamAt(const QByteArray &path) const {
    QList<FakeHttpRequest> out;
    for (const auto &r : upstream.requests())
      if (r.path == path) out << r;
    return out;
  }

  // Answers a submission with a queued job and its status with `statuses` in
  // turn (the last one repeated), a completed job's result with `result`;
  // records the virtual time of every status request.
  void queueJob(const QByteArray &app, const QByteArray &submitPath, QList<FakeHttpResponse> statuses, QByteArray result = {}) {
    const QByteArray id = "0f4a7c6e-1b2d-4e5f-9a8b-7c6d5e4f3a2b";
    script("POST", submitPath, FakeHttpResponse::json(R"({"request_id":")" + id + R"(","status":"IN_QUEUE"})"));
    statusPath = "/fal/" + app + "/requests/" + id + "/status";
    auto remaining = std::make_shared<QList<FakeHttpResponse>>(std::move(statuses));
    script("GET", statusPath, [this, remaining](const FakeHttpRequest &) {
      statusTimes << time.nowMillis();
      FakeHttpResponse r = remaining->front();
      if (remaining->size() > 1) remaining->removeFirst();
      return r;
    });
    script("GET", "/fal/" + app + "/requests/" + id, FakeHttpResponse::json(result));
  }

  static Json bodyOf(const FakeHttpRequest &r) { return Json::parse(r.body.toStdString()); }

  TrustTestCertificate trust;
  FakeHttpServer media{FakeHttpServer::Mode::Https};
  QTemporaryDir documents;
  std::shared_ptr<MediaDownloadSlots> downloadSlots = MediaDownloadSlots::create();
  QByteArray statusPath;
  QList<qint64> statusTimes;
  qint64 elapsed = 0;

private:
  std::map<QByteArray, FakeHttpServer::Handler> _scripts;
};

} // namespace orvel::test
