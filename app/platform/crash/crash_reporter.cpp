/*
 * Implements the crash-report client. start parses the DSN and builds a Session holding the
 * options, policy, transport and scope. Every public call first asks _activeSession, which yields
 * nothing unless a session exists and the policy is enabled. Capture calls build a CrashEvent;
 * captureEvent samples it and merges the scope; _dispatch checks consent, runs the hook, frames an
 * envelope and hands it to _post, which is not awaited. Finished transactions come back through a
 * callback that holds the session only weakly.
 */
#include "platform/crash/crash_reporter.h"

#include "core/clock.h"
#include "core/date_time.h"
#include "core/errors.h"
#include "core/timers.h"
#include "platform/crash/crash_log.h"
#include "utils/error_sanitizer.h"

#include <QCoreApplication>
#include <QDebug>
#include <QRandomGenerator>
#include <QUuid>

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <typeinfo>

namespace orvel {

namespace {

const QString kClientName = QStringLiteral("orvel.crash/1.0.0");

// Gives 32 hex digits without braces or dashes, the form used for event ids.
QString newEventId() { return QUuid::createUuid().toString(QUuid::Id128); }

// A failed demangle gives a nonzero status, and the raw name is kept; free on a null result does
// nothing.
QString demangle(const char *name) {
  int status = 0;
  char *readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  QString out = QString::fromUtf8(status == 0 && readable ? readable : name);
  std::free(readable);
  return out;
}

// The exception's class and its scrubbed text form.
std::pair<QString, QString> describe(const std::exception_ptr &error) {
  try {
    // A null pointer skips the rethrow. Both it and exceptions not derived from std::exception
    // give the unknown pair.
    if (error) std::rethrow_exception(error);
  } catch (const std::exception &e) {
    return {demangle(typeid(e).name()), ErrorSanitizer::sanitizeError(e)};
  } catch (...) {}
  return {QStringLiteral("unknown"), QStringLiteral("Unknown error")};
}

// Blank lines are dropped after trimming, and each frame is scrubbed; an empty stackTrace gives no
// frames.
QStringList stackLines(const QString &stackTrace) {
  QStringList frames;
  for (const QString &line : stackTrace.split(u'\n')) {
    const QString trimmed = line.trimmed();
    if (!trimmed.isEmpty()) frames.push_back(ErrorSanitizer::sanitizeError(trimmed));
  }
  return frames;
}

// Takes up to 64 return addresses. If symbol lookup fails, each frame is kept as an empty string.
QStringList currentStack() {
  void *addresses[64];
  const int count = backtrace(addresses, 64);
  QStringList frames;
  char **symbols = backtrace_symbols(addresses, count);
  // Skip the reporter's own frames.
  for (int i = 2; i < count; ++i) frames.push_back(symbols ? QString::fromUtf8(symbols[i]) : QString());
  std::free(symbols);
  return frames;
}

void applyTags(Json &target, const CrashTags &tags) {
  for (const auto &[name, value] : tags) target[name.toStdString()] = value.toStdString();
}

} // namespace

// Shared so that posts in flight outlive close; pending counts envelopes handed to _post that have
// not yet finished.
struct CrashReporter::Session {
  Options options;
  std::shared_ptr<const CrashReportPolicy> policy;
  SentryDsn dsn;
  std::shared_ptr<HttpClient> http;
  Timers *timers = nullptr;
  std::deque<CrashBreadcrumb> breadcrumbs;
  Json tags = Json::object();
  std::optional<CrashUser> user;
  Json contexts = Json::object();
  int pending = 0;

  // A record is kept when the roll is below its rate: with rate 0.2, a roll of 0.15 is kept and a
  // roll of 0.2 or 0.7 is dropped.
  double roll() const { return options.random ? options.random() : QRandomGenerator::global()->generateDouble(); }
};

// close runs first, so a restart drops the old scope and breadcrumbs; an unparsable DSN leaves the
// client closed.
void CrashReporter::start(Options options) {
  close();
  auto dsn = SentryDsn::parse(options.dsn);
  if (!dsn) return;
  auto session = std::make_shared<Session>();
  session->dsn = *dsn;
  session->policy = _policy;
  session->timers = &_timers;
  session->http = options.httpClient ? options.httpClient : HttpClient::create(HttpClient::Options{.timers = &_timers});
  // Moved last, since httpClient was read from options above.
  session->options = std::move(options);
  _session = std::move(session);
}

// Drops only the client's reference; a post in flight keeps its session until it ends.
void CrashReporter::close() { _session.reset(); }

CrashReporter::CrashReporter(std::shared_ptr<const CrashReportPolicy> policy, Timers *timers)
    : _policy(std::move(policy)), _timers(timersOr(timers)) {}

bool CrashReporter::isEnabled() const { return _policy && _policy->isEnabled(); }

bool CrashReporter::isActive() const { return static_cast<bool>(_activeSession()); }

// The policy is asked on every call, so turning it off stops all calls at once while the session
// and scope stay.
std::shared_ptr<CrashReporter::Session> CrashReporter::_activeSession() const {
  if (!_session || !isEnabled()) return nullptr;
  return _session;
}

void CrashReporter::addBreadcrumb(const QString &message, const QString &category, CrashLevel level, const Json &data) {
  auto session = _activeSession();
  if (!session || session->options.maxBreadcrumbs <= 0) return;
  CrashBreadcrumb crumb;
  crumb.message = message;
  crumb.category = category;
  crumb.level = level;
  crumb.timestampMicros = _timers.clock().wallMicros();
  crumb.data = data.is_object() ? data : Json::object();
  // The oldest crumbs go first: with a limit of 100, the 101st push removes the earliest.
  session->breadcrumbs.push_back(std::move(crumb));
  while (static_cast<int>(session->breadcrumbs.size()) > session->options.maxBreadcrumbs) session->breadcrumbs.pop_front();
}

QString CrashReporter::captureException(const std::exception_ptr &error, const CrashTags &tags, CrashLevel level,
                                        const Json &contexts, const QString &stackTrace) {
  if (!_activeSession()) return {};
  const auto [type, value] = describe(error);
  return _captureError(type, value, tags, level, contexts, stackTrace);
}

QString CrashReporter::captureException(const std::exception &error, const CrashTags &tags, CrashLevel level,
                                        const Json &contexts, const QString &stackTrace) {
  if (!_activeSession()) return {};
  return _captureError(demangle(typeid(error).name()), ErrorSanitizer::sanitizeError(error), tags, level, contexts, stackTrace);
}

QString CrashReporter::_captureError(const QString &type, const QString &value, const CrashTags &tags, CrashLevel level,
                                     const Json &contexts, const QString &stackTrace) {
  CrashEvent event;
  event.level = level;
  // Adds one exception entry: the type, the scrubbed text and the given stack as frames.
  event.exceptions.push_back({type, value, stackLines(stackTrace)});
  applyTags(event.tags, tags);
  // Non-object contexts are ignored.
  if (contexts.is_object())
    for (const auto &[name, context] : contexts.items()) event.contexts[name] = context;
  return captureEvent(std::move(event));
}

QString CrashReporter::captureMessage(const QString &message, CrashLevel level, const CrashTags &tags) {
  auto session = _activeSession();
  if (!session) return {};
  CrashEvent event;
  event.level = level;
  event.message = ErrorSanitizer::sanitizeError(message);
  // This is the capturing call's own stack, not the stack of an error.
  if (session->options.attachStacktrace) event.threadFrames = currentStack();
  applyTags(event.tags, tags);
  return captureEvent(std::move(event));
}

QString CrashReporter::captureEvent(CrashEvent event) {
  auto session = _activeSession();
  if (!session) return {};
  // A sampled-out event returns an empty id, just as a disabled client does.
  if (session->roll() >= session->options.sampleRate) return {};
  event.kind = CrashEvent::Kind::Event;
  // Only fields left empty or zero are filled from the session; a prepared event keeps its own
  // values.
  if (event.eventId.isEmpty()) event.eventId = newEventId();
  if (event.timestampMicros == 0) event.timestampMicros = _timers.clock().wallMicros();
  if (event.release.isEmpty()) event.release = session->options.release;
  if (event.environment.isEmpty()) event.environment = session->options.environment;
  // The event's own tags and contexts win over the scope's.
  Json tags = session->tags;
  for (const auto &[name, value] : event.tags.items()) tags[name] = value;
  event.tags = std::move(tags);
  Json contexts = session->contexts;
  for (const auto &[name, value] : event.contexts.items()) contexts[name] = value;
  event.contexts = std::move(contexts);
  if (!event.user) event.user = session->user;
  // Scope breadcrumbs go before any the event already carries.
  event.breadcrumbs.insert(event.breadcrumbs.begin(), session->breadcrumbs.begin(), session->breadcrumbs.end());
  // The id is copied before the move and is returned even if consent or a hook later drops the
  // event.
  const QString id = event.eventId;
  _dispatch(session, std::move(event));
  return id;
}

CrashTransaction CrashReporter::startTransaction(const QString &name, const QString &op) {
  auto session = _activeSession();
  if (!session) return {};
  // Transactions use their own rate; a dropped one gets a default handle that records nothing.
  if (session->roll() >= session->options.tracesSampleRate) return {};
  std::weak_ptr<Session> weak = session;
  return CrashSpan::startTransaction(
      name, op,
      [weak](CrashEvent event) {
        auto live = weak.lock();
        // Rechecked at finish, because the client may have been closed or disabled since the
        // transaction started.
        if (!live || !live->policy || !live->policy->isEnabled()) return;
        if (event.release.isEmpty()) event.release = live->options.release;
        if (event.environment.isEmpty()) event.environment = live->options.environment;
        // Tags and user are the scope's as they stand at finish, replacing any on the record;
        // contexts and breadcrumbs are not added.
        event.tags = live->tags;
        event.user = live->user;
        _dispatch(live, std::move(event));
      },
      _timers.clock());
}

void CrashReporter::setTag(const QString &name, const QString &value) {
  if (auto session = _activeSession()) session->tags[name.toStdString()] = value.toStdString();
}

void CrashReporter::removeTag(const QString &name) {
  if (auto session = _activeSession()) session->tags.erase(name.toStdString());
}

void CrashReporter::setUser(std::optional<CrashUser> user) {
  if (auto session = _activeSession()) session->user = std::move(user);
}

void CrashReporter::setContext(const QString &name, const Json &value) {
  if (auto session = _activeSession()) session->contexts[name.toStdString()] = value;
}

void CrashReporter::removeContext(const QString &name) {
  if (auto session = _activeSession()) session->contexts.erase(name.toStdString());
}

int CrashReporter::pendingEnvelopes() const { return _session ? _session->pending : 0; }

// The reference points into the current session and is valid only until the next start or close;
// with no session, it is a static empty deque.
const std::deque<CrashBreadcrumb> &CrashReporter::breadcrumbs() const {
  static const std::deque<CrashBreadcrumb> none;
  return _session ? _session->breadcrumbs : none;
}

void CrashReporter::_dispatch(const std::shared_ptr<Session> &session, CrashEvent event) {
  // Consent is checked for every envelope, whatever hooks are installed.
  if (!session->policy || !session->policy->shouldSendEvent()) return;
  const bool transaction = event.kind == CrashEvent::Kind::Transaction;
  // An empty hook lets the record through.
  const BeforeSend &hook = transaction ? session->options.beforeSendTransaction : session->options.beforeSend;
  if (hook) {
    try {
      if (!hook(event)) return;
    } catch (...) {
      // A failing hook could not scrub: nothing leaves.
      return;
    }
  }

  // Serialized once so that its byte length can go into the item header.
  const QByteArray payload = QByteArray::fromStdString(toJsonText(event.toJson()));
  // The body is three newline-ended lines: the envelope header, the item header and the payload.
  Json header{
      {"event_id", event.eventId.toStdString()},
      {"sent_at", DateTime::fromMicrosSinceEpoch(session->timers->clock().wallMicros(), true).toIso8601String().toStdString()},
      {"dsn", session->dsn.text().toStdString()},
      {"sdk", Json{{"name", "orvel.crash"}, {"version", "1.0.0"}}}};
  Json itemHeader{
      {"type", transaction ? "transaction" : "event"}, {"length", payload.size()}, {"content_type", "application/json"}};
  QByteArray body = QByteArray::fromStdString(toJsonText(header));
  body += '\n';
  body += QByteArray::fromStdString(toJsonText(itemHeader));
  body += '\n';
  body += payload;
  body += '\n';

  HttpRequest request;
  request.method = "POST";
  request.url = session->dsn.envelopeUrl();
  request.headers.set("Content-Type", "application/x-sentry-envelope");
  request.headers.set("X-Sentry-Auth", session->dsn.authHeader(kClientName));
  request.body = std::move(body);
  ++session->pending;
  // Not awaited, so the caller does not wait for the response; the session passed by value keeps
  // the transport and counter alive until the post ends.
  _post(session, std::move(request));
}

QCoro::Task<void> CrashReporter::_post(std::shared_ptr<Session> session, HttpRequest request) {
  try {
    // A report once handed over is never stopped: the client's own limits bound it.
    const HttpResponse response = co_await session->http->send(std::move(request), CancelToken());
    if (response.statusCode >= 400) qCDebug(lcCrash) << "the ingest answered" << response.statusCode;
  } catch (...) {
    // Reports are best effort; a failed one is not retried.
    qCDebug(lcCrash) << "not delivered:" << ErrorSanitizer::sanitizeError(std::current_exception());
  }
  // Reached after success and after any caught failure.
  --session->pending;
}

} // namespace orvel
