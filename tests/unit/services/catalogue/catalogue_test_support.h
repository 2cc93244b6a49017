#pragma once
// Runs a task to its end on virtual time: the real event loop carries the
// loopback traffic, and virtual time moves only to timers due within a
// second (store retries, short pauses), so network limits never fire early.
#include "core/virtual_timers.h"
#include "platform/firebase/remote_config_client.h"
#include "platform/keychain/in_memory_backend.h"
#include "services/storage/enhanced_secure_storage.h"
#include "support/async_helpers.h"
#include "support/virtual_time.h"

namespace orvel::test {

inline bool settle(VirtualTime &time, const std::function<bool()> &done, int realMs = 15000) {
  return driveShortTimers(time, done, realMs);
}

template <class T> T drive(VirtualTime &time, QCoro::Task<T> task) {
  auto p = probe(std::move(task));
  if (!settle(time, [&] { return p->done; })) throw std::runtime_error(kStillRunning);
  if (p->error) std::rethrow_exception(p->error);
  return std::move(*p->value);
}

inline void drive(VirtualTime &time, QCoro::Task<void> task) {
  auto p = probe(std::move(task));
  if (!settle(time, [&] { return p->done; })) throw std::runtime_error(kStillRunning);
  if (p->error) std::rethrow_exception(p->error);
}

// A fresh in-memory keychain store for the life of a test.
class StoreFixture {
public:
  StoreFixture() : store(std::make_shared<InMemoryBackend>()) { EnhancedSecureStorage::setBackend(store); }
  ~StoreFixture() { EnhancedSecureStorage::setBackend(nullptr); }
  std::shared_ptr<InMemoryBackend> store;
};

// A Remote Config client whose installation identity lives in the store.
inline std::shared_ptr<RemoteConfigClient> makeRemoteConfig(const FirebaseOptions &options) {
  return RemoteConfigClient::create(
      {options, FirebaseInstallations::create({options, nullptr, std::make_shared<EnhancedSecureStorage>()})});
}

} // namespace orvel::test
