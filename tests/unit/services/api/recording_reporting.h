/*
 * A crash-report sink for tests that records each transaction, breadcrumb, exception and message
 * into public vectors. Each recording call also adds to calls, so a test can check that reporting
 * stayed silent. enabled only sets what isEnabled answers, and the recording methods store
 * everything whatever its value. ReportingScope hands a reporter to a service for the life of the
 * scope and sets it back to null when the scope ends.
 */
#pragma once
// A crash-report sink that records what it is handed.
#include "services/api/api_crash_reporting.h"
#include "services/api/api_service_base.h"

#include <QStringList>

#include <map>
#include <vector>

namespace orvel::test {

class RecordingReporting : public ApiCrashReporting {
public:
  // Shared with the code under test and also kept in transactions, so its data, status and
  // finished flag stay readable after the service lets it go. setData overwrites an earlier value
  // under the same key.
  struct Transaction : ReportTransaction {
    QString name, operation, status;
    std::map<QString, Json> data;
    std::exception_ptr throwable;
    bool finished = false;
    void setData(const QString &key, Json value) override { data[key] = std::move(value); }
    void setStatus(const QString &s) override { status = s; }
    void setThrowable(std::exception_ptr e) override { throwable = e; }
    // Sets finished and completes at once, without suspending.
    QCoro::Task<void> finish() override {
      finished = true;
      co_return;
    }
  };
  struct Breadcrumb {
    QString message, category;
    ReportLevel level;
    Json data;
  };
  struct Capture {
    QString error;
    ReportCapture options;
  };

  explicit RecordingReporting(bool enabled = true) : enabled(enabled) {}

  bool enabled;
  int calls = 0; // every call but isEnabled
  std::vector<std::shared_ptr<Transaction>> transactions;
  std::vector<Breadcrumb> breadcrumbs;
  std::vector<Capture> captures;
  std::vector<Capture> messages; // captureMessage: the message in `error`

  bool isEnabled() const override { return enabled; }
  std::shared_ptr<ReportTransaction> startTransaction(const QString &name, const QString &operation) override {
    ++calls;
    auto t = std::make_shared<Transaction>();
    t->name = name;
    t->operation = operation;
    transactions.push_back(t);
    return t;
  }
  void addBreadcrumb(const QString &message, const QString &category, ReportLevel level, Json data) override {
    ++calls;
    breadcrumbs.push_back({message, category, level, std::move(data)});
  }
  // Stores the text errorText gives for the exception, not the exception itself.
  void captureException(std::exception_ptr error, ReportCapture capture) override {
    ++calls;
    captures.push_back({errorText(error), std::move(capture)});
  }
  void captureMessage(const QString &message, ReportCapture capture) override {
    ++calls;
    messages.push_back({message, std::move(capture)});
  }
  QStringList breadcrumbMessages() const {
    QStringList out;
    for (const auto &b : breadcrumbs) out << b.message;
    return out;
  }
  // The first tag with this name wins. A missing tag gives an empty string, the same as a tag
  // whose value is empty.
  QString tag(const Capture &c, const QString &name) const {
    for (const auto &[k, v] : c.options.tags)
      if (k == name) return v;
    return {};
  }
};

// Hands a reporter to a service for one scope; then it reports nothing again.
class ReportingScope {
public:
  ReportingScope(ApiServiceBase &service, std::shared_ptr<ApiCrashReporting> r) : _service(service) {
    _service.setCrashReporting(std::move(r));
  }
  // Runs even when the test body leaves early, so no later test gets this reporter.
  ~ReportingScope() { _service.setCrashReporting(nullptr); }

private:
  ApiServiceBase &_service;
};

} // namespace orvel::test
