#pragma once
// What the application state tells the crash reporter: the start-up
// transaction and breadcrumb, failures of loading, sending and starting a
// conversation, conversation switches, and the report's user after a
// settings change. Everything is skipped while reporting is disabled (no
// consent, no address) or when there is no reporter; every text that leaves
// is scrubbed first.
#include "core/json.h"
#include "platform/crash/crash_span.h"

#include <QString>

#include <exception>
#include <memory>
#include <optional>

namespace orvel {

class CrashReporter;
struct UserSettings;

class AppStateReporting {
public:
  explicit AppStateReporting(std::shared_ptr<CrashReporter> reporter = nullptr) : _reporter(std::move(reporter)) {}

  bool enabled() const;

  // A recording transaction, or an empty span that does nothing.
  CrashTransaction startInitialization() const;
  void initialized(qsizetype services, qsizetype conversations) const;
  void initializationFailed(const std::exception_ptr &error) const;
  // context: the "message_context" facts; errorType: the name of the error's type.
  void sendFailed(const std::exception_ptr &error, const Json &context, const QString &service) const;
  void conversationStartFailed(const std::exception_ptr &error, const QString &serviceType, const QString &serviceName,
                               bool hasApiKey) const;
  void ensureConversationFailed(const std::exception_ptr &error) const;
  void switchedConversation(const QString &id, const QString &serviceType, qsizetype messages, bool pinned) const;
  void settingsStored(const QString &userId, const UserSettings &settings, int keyedServices) const;

private:
  std::shared_ptr<CrashReporter> _reporter;
};

} // namespace orvel
