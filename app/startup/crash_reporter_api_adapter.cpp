/*
 * Translates the API layer's reporting calls into the crash client's types: report levels become
 * crash levels, status words become span statuses, transactions are wrapped, and each capture
 * gains its tags and at most one named context. Every call goes straight to the shared reporter,
 * and nothing is buffered here.
 */
#include "startup/crash_reporter_api_adapter.h"

#include "core/errors.h"
#include "platform/crash/crash_reporter.h"
#include "platform/crash/crash_span.h"
#include "platform/crash/span_status.h"
#include "utils/error_sanitizer.h"

namespace orvel {

namespace {

// Maps each report level to its crash level one to one.
CrashLevel toCrashLevel(ReportLevel level) {
  switch (level) {
  case ReportLevel::debug: return CrashLevel::Debug;
  case ReportLevel::info: return CrashLevel::Info;
  case ReportLevel::warning: return CrashLevel::Warning;
  case ReportLevel::error: return CrashLevel::Error;
  case ReportLevel::fatal: return CrashLevel::Fatal;
  }
  // Reached only for a value outside the enum, which is then reported as an error.
  return CrashLevel::Error;
}

// The status words the API layer uses, as the crash client knows them.
SpanStatus toSpanStatus(const QString &status) {
  // Matched by exact, case-sensitive text, so "Cancelled" or "timeout" is not listed and becomes
  // Unknown.
  static const std::pair<const char *, SpanStatus> table[] = {
      {"ok", SpanStatus::Ok},
      {"cancelled", SpanStatus::Cancelled},
      {"deadline_exceeded", SpanStatus::DeadlineExceeded},
      {"internal_error", SpanStatus::InternalError},
      {"unavailable", SpanStatus::Unavailable},
      {"unauthenticated", SpanStatus::Unauthenticated},
      {"permission_denied", SpanStatus::PermissionDenied},
      {"not_found", SpanStatus::NotFound},
      {"resource_exhausted", SpanStatus::ResourceExhausted},
      {"invalid_argument", SpanStatus::InvalidArgument},
      {"aborted", SpanStatus::Aborted},
  };
  for (const auto &[text, value] : table)
    if (status == QLatin1String(text)) return value;
  return SpanStatus::Unknown;
}

// Wraps one crash transaction so the API layer sees it as a ReportTransaction, with status strings
// passed through toSpanStatus.
class CrashTransactionAdapter final : public ReportTransaction {
public:
  explicit CrashTransactionAdapter(CrashTransaction transaction) : _transaction(std::move(transaction)) {}
  void setData(const QString &key, Json value) override { _transaction.setData(key, value); }
  void setStatus(const QString &status) override { _transaction.setStatus(toSpanStatus(status)); }
  void setThrowable(std::exception_ptr error) override {
    // The span keeps only the error's scrubbed-later text, never the object.
    _transaction.setData(QStringLiteral("error"), toJson(errorText(error)));
  }
  // Finishing is synchronous, so the task completes at once.
  QCoro::Task<void> finish() override {
    _transaction.finish();
    co_return;
  }

private:
  CrashTransaction _transaction;
};

} // namespace

// Mirrors the reporter's own enabled state.
bool CrashReporterApiAdapter::isEnabled() const { return _reporter->isEnabled(); }

// Each call starts a new crash transaction and returns its own wrapper.
std::shared_ptr<ReportTransaction> CrashReporterApiAdapter::startTransaction(const QString &name, const QString &operation) {
  return std::make_shared<CrashTransactionAdapter>(_reporter->startTransaction(name, operation));
}

void CrashReporterApiAdapter::addBreadcrumb(const QString &message, const QString &category, ReportLevel level, Json data) {
  _reporter->addBreadcrumb(message, category, toCrashLevel(level), data);
}

void CrashReporterApiAdapter::captureException(std::exception_ptr error, ReportCapture capture) {
  // Tags are copied over pair by pair. An empty context name sends no context; a capture named
  // "request" sends {"request": context}.
  CrashTags tags(capture.tags.begin(), capture.tags.end());
  Json contexts = Json::object();
  if (!capture.contextName.isEmpty()) contexts[capture.contextName.toStdString()] = capture.context;
  _reporter->captureException(error, tags, toCrashLevel(capture.level), contexts);
}

void CrashReporterApiAdapter::captureMessage(const QString &message, ReportCapture capture) {
  CrashEvent event;
  event.level = toCrashLevel(capture.level);
  // Messages are sanitized here, while captureException hands the error to the reporter unchanged.
  event.message = ErrorSanitizer::sanitizeError(message);
  for (const auto &[name, value] : capture.tags) event.setTag(name, value);
  if (!capture.contextName.isEmpty()) event.contexts[capture.contextName.toStdString()] = capture.context;
  _reporter->captureEvent(std::move(event));
}

} // namespace orvel
