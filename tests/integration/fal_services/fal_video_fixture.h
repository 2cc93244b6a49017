#pragma once
// The video services between the real orvel-proxy (with a loopback fake of
// the fal queue behind it) and a loopback HTTPS media host. The fake queue
// answers each job from a script; virtual time moves on only while no
// request of the services is on the wire, so a poll's waits pass in an
// instant while no request's own time-out ever fires by accident.
#include "support/e2e/e2e_fixture.h"
#include "services/api/fal/fal_hailuo02_itv_service.h"
#include "services/api/fal/fal_hailuo02_pro_itv_service.h"
#include "services/api/fal/fal_hailuo02_pro_ttv_service.h"
#include "services/api/fal/fal_hailuo02_ttv_service.h"
#include "services/api/fal/fal_kling3_service.h"
#include "services/api/fal/fal_seedance_service.h"
#include "services/api/fal/fal_sora2_service.h"
#include "services/api/fal/fal_veo3_service.h"
#include "services/api/fal/fal_wan26_service.h"
#include "services/api/fal/fal_image_attachment.h"
#include "support/in_flight_counting_client.h"
#include "support/test_certificate.h"

#include <QDir>
#include <QTemporaryDir>

#include <deque>
#include <limits>

namespace orvel::test {

// An MP4 the validator accepts.
inline QByteArray videoBytes() {
  QByteArray data(150'000, '\x11');
  data.replace(0, 12,
               QByteArray("\x00\x00\x00\x18"
                          "ftypisom",
                          12));
  return data;
}

// A user message carrying a small PNG (or `base64` as its data).
inline ChatMessage imageMessage(const QString &fileName, QString base64 = QStringLiteral("iVBORw0KGgo=")) {
  ChatMessage m;
  m.type = MessageType::user;
  m.content = QStringLiteral("look");
  MessageAttachment a;
  a.fileName = fileName;
  a.fileType = QStringLiteral("png");
  a.mimeType = QStringLiteral("image/png");
  a.base64Data = std::move(base64);
  m.attachment = a;
  return m;
}

class FalVideoTest : public EndToEndTest {
public:
  template <class S> std::shared_ptr<S> makeService(AIServiceType type) {
    auto s = std::make_shared<S>(serviceRecord(type), context());
    s->setProxyConfig(proxyConfig);
    services.push_back(s);
    return s;
  }

protected:
  // One scripted status answer of the fake queue (fal's own words).
  struct Step {
    QByteArray status; // "IN_QUEUE", "IN_PROGRESS", "COMPLETED", "FAILED", ...; "STALL": no answer
    QByteArray extra;  // more members of the status object, e.g. ,"error":"x"
  };

  void SetUp() override {
    EndToEndTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    upstream.setHandler([this](const FakeHttpRequest &r) { return answer(r); });
    media.route("GET", "/files/out.mp4", FakeHttpResponse(200, videoBytes()));
  }

  FalMediaServiceContext context() {
    FalMediaServiceContext c;
    auto count = inFlight;
    auto hook = afterSubmitAnswer;
    c.clientFactory = [count, hook](const HttpClient::Options &o) -> std::shared_ptr<HttpClient> {
      return std::make_shared<InFlightCountingClient>(HttpClient::create(o), count, hook);
    };
    c.timers = &time.timers();
    c.downloadSlots = downloadSlots;
    c.documentsDirectory = documents.path();
    c.mediaHosts = {QStringLiteral("127.0.0.1")};
    return c;
  }

  QString videoUrl() const { return media.url(QStringLiteral("/files/out.mp4")).toString(); }

  FakeHttpResponse answer(const FakeHttpRequest &r) {
    const QByteArray path = r.path;
    if (r.method == "POST" && path.startsWith("/fal/")) {
      submits.push_back(r);
      if (onSubmit) onSubmit();
      if (submitAnswer) return *submitAnswer;
      return FakeHttpResponse::json(R"({"request_id":"job-1","status":"IN_QUEUE"})");
    }
    if (r.method == "GET" && path.endsWith("/requests/job-1/status")) {
      statusTimes.push_back(time.nowMillis());
      if (steps.empty()) return FakeHttpResponse::json(R"({"status":"IN_QUEUE"})");
      const Step step = steps.front();
      if (steps.size() > 1) steps.pop_front();
      if (step.status == "STALL") return FakeHttpResponse::silent();
      return FakeHttpResponse::json("{\"status\":\"" + step.status + "\"" + step.extra + "}");
    }
    if (r.method == "GET" && path.endsWith("/requests/job-1")) {
      return FakeHttpResponse::json("{\"video\":{\"url\":\"" + videoUrl().toUtf8() + "\"}}");
    }
    return FakeHttpResponse::json(R"({"detail":"no such route"})", 404);
  }

  // Pumps the event loop; whenever nothing is on the wire for a moment,
  // virtual time jumps to the next timer that is due (a download's body
  // counts as on the wire while its connection is open).
  bool drive(const std::function<bool()> &done, int realMs = 60000) {
    return driveVirtualTime(time, done,
                            {.longestStep = std::numeric_limits<qint64>::max(),
                             .realMs = realMs,
                             .busy = [this] { return *inFlight > 0 || media.openConnectionCount() > 0 || (hold && hold()); },
                             .quietRounds = 3});
  }

  void TearDown() override {
    for (auto &s : services) s->dispose();
    media.release();
    EndToEndTest::TearDown();
  }

  // The wait between consecutive status requests, in virtual milliseconds.
  QList<qint64> waits() const {
    QList<qint64> out;
    for (size_t i = 1; i < statusTimes.size(); ++i) out << statusTimes[i] - statusTimes[i - 1];
    return out;
  }

  TrustTestCertificate trust;
  FakeHttpServer media{FakeHttpServer::Mode::Https};
  QTemporaryDir documents;
  std::shared_ptr<MediaDownloadSlots> downloadSlots = MediaDownloadSlots::create();
  std::shared_ptr<int> inFlight = std::make_shared<int>(0);
  std::function<bool()> hold;
  // Runs when the fake queue takes a submission (the service's POST is on the wire).
  std::function<void()> onSubmit;
  // Runs when a submission's answer has reached the service's transport.
  std::shared_ptr<AnswerHook> afterSubmitAnswer = std::make_shared<AnswerHook>();
  std::optional<FakeHttpResponse> submitAnswer;
  std::deque<Step> steps;
  std::vector<FakeHttpRequest> submits;
  std::vector<qint64> statusTimes;
  std::vector<std::shared_ptr<ApiServiceBase>> services;
};

// Makes one of the nine services in a test.
using MakeVideoService = std::function<std::shared_ptr<FalVideoService>(FalVideoTest &)>;
template <class S> MakeVideoService videoMaker(AIServiceType type) {
  return [type](FalVideoTest &t) -> std::shared_ptr<FalVideoService> { return t.makeService<S>(type); };
}

} // namespace orvel::test
