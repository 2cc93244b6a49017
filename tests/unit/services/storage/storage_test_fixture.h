#pragma once
// The store's operations over an in-memory backend on virtual time.
#include "platform/keychain/in_memory_backend.h"
#include "services/storage/enhanced_secure_storage.h"
#include "support/async_helpers.h"
#include "support/virtual_time.h"

#include <QtGlobal>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace orvel::test {

using Op = InMemoryBackend::Op;

class StorageTest : public VirtualTimeTest {
protected:
  void SetUp() override { EnhancedSecureStorage::setBackend(store); }
  void TearDown() override { EnhancedSecureStorage::setBackend(nullptr); }

  // Runs task to its end, letting virtual time pass for the read retries.
  template <class T> T finish(QCoro::Task<T> task) {
    auto p = probe(std::move(task));
    time.advance(std::chrono::seconds(5));
    EXPECT_TRUE(p->done);
    if (p->error) std::rethrow_exception(p->error);
    return std::move(*p->value);
  }
  void finish(QCoro::Task<void> task) {
    auto p = probe(std::move(task));
    time.advance(std::chrono::seconds(5));
    EXPECT_TRUE(p->done);
    if (p->error) std::rethrow_exception(p->error);
  }

  std::vector<qint64> readTimes(const QString &key) const {
    std::vector<qint64> times;
    for (const auto &call : store->calls())
      if (call.op == Op::Read && call.key == key) times.push_back(call.atMillis);
    return times;
  }

  std::shared_ptr<InMemoryBackend> store = std::make_shared<InMemoryBackend>();
};

// Collects log lines for the life of the object.
class LogCapture {
public:
  LogCapture() {
    lines().clear();
    _previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &msg) { lines().push_back(msg); });
  }
  ~LogCapture() { qInstallMessageHandler(_previous); }
  static std::vector<QString> &lines() {
    static std::vector<QString> captured;
    return captured;
  }

private:
  QtMessageHandler _previous;
};

} // namespace orvel::test
