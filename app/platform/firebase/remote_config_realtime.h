#pragma once
// Live updates of Remote Config: a long-lived streamed POST on which the
// backend announces new template versions. A newer version than the one
// known is fetched (retrying while the backend still serves an older one)
// and announced with the keys that changed. Failures are swallowed and the
// connection is re-opened after a pause that grows with each failure.
#include "core/stream.h"
#include "platform/firebase/remote_config_update.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>

#include <chrono>
#include <memory>

namespace orvel {

class RemoteConfigClient;
class Timers;

class RemoteConfigRealtime : public std::enable_shared_from_this<RemoteConfigRealtime> {
public:
  static constexpr int kFetchAttempts = 3;
  static constexpr std::chrono::seconds kFetchRetryDelay{2};
  static constexpr std::chrono::seconds kReconnectDelay{5};
  static constexpr std::chrono::seconds kMaxReconnectDelay{3600};
  static constexpr std::chrono::minutes kIdleLimit{15};

  static std::shared_ptr<RemoteConfigRealtime> create(const std::shared_ptr<RemoteConfigClient> &client);

  // Each listener gets a connection of its own, closed when it cancels.
  Stream<RemoteConfigUpdate> stream();

  // The complete JSON objects at the front of buffer, removed from it; what
  // is left is the start of an object still arriving.
  static QList<QByteArray> takeMessages(QByteArray &buffer);
  // The pause before reconnecting after `failures` failures in a row.
  static std::chrono::seconds reconnectDelay(int failures);

  struct Run; // one listener's connection loop (defined in the .cpp)

private:
  RemoteConfigRealtime(std::weak_ptr<RemoteConfigClient> client, Timers &timers) : _client(std::move(client)), _timers(timers) {}
  static QCoro::Task<void> _run(std::shared_ptr<Run> run);
  static QCoro::Task<void> _fetchVersion(std::shared_ptr<Run> run, qint64 target);

  std::weak_ptr<RemoteConfigClient> _client;
  // The client's (which outlive it): the pauses and the connection's limits.
  Timers &_timers;
};

} // namespace orvel
