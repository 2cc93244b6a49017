#pragma once
// What the API layer and the message queue hand to the crash-report
// client: transactions, breadcrumbs and captured errors. Callers check
// isEnabled() first; nothing is made while reporting is disabled. The
// composition root hands the adapter of the real client to the queue and,
// through the service factory's context, to every AI service; until then
// each holds the disabled one.
#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>

#include <exception>
#include <memory>

namespace orvel {

enum class ReportLevel { debug, info, warning, error, fatal };

struct ReportCapture {
  bool withStackTrace = true;
  QList<QPair<QString, QString>> tags;
  ReportLevel level = ReportLevel::error;
  QString contextName; // empty: no context
  Json context = Json::object();
};

class ReportTransaction {
public:
  virtual ~ReportTransaction() = default;
  virtual void setData(const QString &key, Json value) = 0;
  virtual void setStatus(const QString &status) = 0;
  virtual void setThrowable(std::exception_ptr error) = 0;
  virtual QCoro::Task<void> finish() = 0;
};

class ApiCrashReporting {
public:
  virtual ~ApiCrashReporting() = default;

  virtual bool isEnabled() const = 0;
  virtual std::shared_ptr<ReportTransaction> startTransaction(const QString &name, const QString &operation) = 0;
  virtual void addBreadcrumb(const QString &message, const QString &category, ReportLevel level, Json data) = 0;
  virtual void captureException(std::exception_ptr error, ReportCapture capture) = 0;
  // A message event (no exception) with the capture's level, tags and context.
  virtual void captureMessage(const QString &message, ReportCapture capture) {
    (void)message;
    (void)capture;
  }

  // A reporter that reports nothing (isEnabled is false).
  static std::shared_ptr<ApiCrashReporting> disabled();
};

} // namespace orvel
