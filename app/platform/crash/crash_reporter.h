#pragma once
// The crash-report client: a small client of the Sentry envelope protocol
// over our HttpClient. The composition root owns the one the application
// uses and hands it to whatever reports; it closes it before the
// application object goes (its network objects must go first).
//
// Every call is a cheap no-op unless the client was started with a usable
// DSN and its policy says reporting is enabled. Nothing is sent unless the
// policy's shouldSendEvent holds when the envelope is made; the
// before-send hooks then decide per event and per transaction, and may
// change the record (scrubbing) before it leaves.
//
//   auto reporter = std::make_shared<CrashReporter>(sentryConfig);
//   auto tx = reporter->startTransaction("chat_request", "http.client");
//   tx.setData("model", "x");
//   reporter->addBreadcrumb("sent", "chat", CrashLevel::Info, Json{{"n", 1}});
//   reporter->captureException(std::current_exception(), {{"service", "Claude"}});
//   tx.finish(SpanStatus::Ok);
#include "core/json.h"
#include "platform/crash/crash_event.h"
#include "platform/crash/crash_level.h"
#include "platform/crash/crash_report_policy.h"
#include "platform/crash/crash_span.h"
#include "platform/crash/sentry_dsn.h"
#include "platform/http/http_client.h"

#include <QCoro/QCoroTask>

#include <deque>
#include <exception>
#include <functional>
#include <memory>

namespace orvel {

class Timers;

class CrashReporter {
public:
  // Returns false to drop the record; may change it in place.
  using BeforeSend = std::function<bool(CrashEvent &event)>;

  struct Options {
    QString dsn; // empty or unusable: the client stays off
    QString environment;
    QString release;
    double sampleRate = 1.0;       // share of events sent
    double tracesSampleRate = 0.0; // share of transactions recorded
    int maxBreadcrumbs = 100;
    bool attachStacktrace = true; // the capturing call's stack on messages
    BeforeSend beforeSend;
    BeforeSend beforeSendTransaction;
    // Tests: the transport and the sampling dice (a value in [0, 1)).
    std::shared_ptr<HttpClient> httpClient;
    std::function<double()> random;
  };

  // No policy: never enabled. Records are stamped from timers' clock and the
  // transport's limits run on them (they outlive the client); none: the
  // installed timers.
  explicit CrashReporter(std::shared_ptr<const CrashReportPolicy> policy = nullptr, Timers *timers = nullptr);
  ~CrashReporter() { close(); }
  CrashReporter(const CrashReporter &) = delete;
  CrashReporter &operator=(const CrashReporter &) = delete;

  // Starts (or restarts) the client; the scope starts empty.
  void start(Options options);
  // Stops the client; envelopes already posted finish on their own.
  void close();

  // The policy's isEnabled.
  bool isEnabled() const;
  // Started with a usable DSN and reporting enabled.
  bool isActive() const;

  void addBreadcrumb(const QString &message, const QString &category = {}, CrashLevel level = CrashLevel::Info,
                     const Json &data = Json::object());

  // The event id, or "" when nothing is reported. tags and contexts apply to
  // this event only, over the scope's; stackTrace is a stack text of the
  // error, innermost call first, one frame a line.
  QString captureException(const std::exception_ptr &error, const CrashTags &tags = {}, CrashLevel level = CrashLevel::Error,
                           const Json &contexts = Json::object(), const QString &stackTrace = {});
  QString captureException(const std::exception &error, const CrashTags &tags = {}, CrashLevel level = CrashLevel::Error,
                           const Json &contexts = Json::object(), const QString &stackTrace = {});
  QString captureMessage(const QString &message, CrashLevel level = CrashLevel::Info, const CrashTags &tags = {});
  // A prepared record (a request, say); the scope is added to it.
  QString captureEvent(CrashEvent event);

  CrashTransaction startTransaction(const QString &name, const QString &op);

  // Scope: applied to every later event.
  void setTag(const QString &name, const QString &value);
  void removeTag(const QString &name);
  void setUser(std::optional<CrashUser> user);
  void setContext(const QString &name, const Json &value);
  void removeContext(const QString &name);

  int pendingEnvelopes() const;
  const std::deque<CrashBreadcrumb> &breadcrumbs() const;

private:
  struct Session;

  std::shared_ptr<Session> _activeSession() const;
  QString _captureError(const QString &type, const QString &value, const CrashTags &tags, CrashLevel level, const Json &contexts,
                        const QString &stackTrace);
  static void _dispatch(const std::shared_ptr<Session> &session, CrashEvent event);
  static QCoro::Task<void> _post(std::shared_ptr<Session> session, HttpRequest request);

  std::shared_ptr<const CrashReportPolicy> _policy;
  Timers &_timers;
  std::shared_ptr<Session> _session;
};

} // namespace orvel
