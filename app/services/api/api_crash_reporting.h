#pragma once
// What the API layer and the message queue hand to the crash-report
// client: transactions, breadcrumbs and captured errors. Callers check
// isEnabled() first; nothing is made while reporting is disabled. The
// installed reporter is the disabled one until start-up installs the
// adapter of the real client.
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

  static ApiCrashReporting &current();
  // nullptr installs the disabled reporter again.
  static void install(std::shared_ptr<ApiCrashReporting> reporter);
};

} // namespace orvel
