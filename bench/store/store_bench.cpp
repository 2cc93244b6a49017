// Round trips of one large value and runs of many small typed values
// through the store over the real Secret Service. Items live under a
// service name of their own and are removed at the end.
#include "orvel_build_settings.h"
#include "platform/keychain/secret_service_backend.h"
#include "services/storage/enhanced_secure_storage.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace orvel;

namespace {

template <class T> T run(QCoro::Task<T> task) { return QCoro::waitFor(std::move(task)); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A conversations-like JSON text of about `bytes` UTF-8 bytes.
QString largeText(std::size_t bytes) {
  Json record{{"AIServiceType.claude", Json::array()}};
  Json &messages = record["AIServiceType.claude"];
  std::size_t size = 0;
  for (int i = 0; size < bytes; ++i) {
    std::string content = "Message " + std::to_string(i) + ": Grüße 🙂 — the quick brown fox jumps over the lazy dog. ";
    content += std::string(180, 'x');
    messages.push_back(Json{{"id", std::to_string(i)}, {"isUser", i % 2 == 0}, {"content", content}});
    size += toJsonText(messages.back()).size() + 1;
  }
  return toJsonQString(record);
}

bool largeValueRoundTrips(int rounds) {
  const QString value = largeText(20u << 20);
  std::printf("value: %lld UTF-8 bytes\n", static_cast<long long>(value.toUtf8().size()));
  std::vector<double> writes, reads, trips;
  for (int i = 0; i < rounds; ++i) {
    QElapsedTimer t;
    t.start();
    if (!run(EnhancedSecureStorage::setString("conv_all", value))) {
      std::printf("write failed\n");
      return false;
    }
    const double w = t.nsecsElapsed() / 1e6;
    t.restart();
    const std::optional<QString> back = run(EnhancedSecureStorage::getString("conv_all"));
    const double r = t.nsecsElapsed() / 1e6;
    if (back != value) {
      std::printf("read back differs\n");
      return false;
    }
    writes.push_back(w);
    reads.push_back(r);
    trips.push_back(w + r);
    std::printf("  round %d: write %.1f ms, read %.1f ms, round trip %.1f ms\n", i + 1, w, r, w + r);
  }
  std::printf("20 MB median: write %.1f ms, read %.1f ms, round trip %.1f ms (goal 500 ms)\n", median(writes),
              median(reads), median(trips));
  return run(EnhancedSecureStorage::remove("conv_all"));
}

bool typedRun(int keys) {
  QElapsedTimer t;
  t.start();
  for (int i = 0; i < keys; ++i) {
    const QString key = QStringLiteral("bench_%1").arg(i);
    bool ok = false;
    switch (i % 3) {
    case 0: ok = run(EnhancedSecureStorage::setInt(key, qint64(i) * 1000003)); break;
    case 1: ok = run(EnhancedSecureStorage::setBool(key, i % 2 == 0)); break;
    default: ok = run(EnhancedSecureStorage::setJson(key, Json{{"i", i}, {"name", "model"}})); break;
    }
    if (!ok) return false;
  }
  const double w = t.nsecsElapsed() / 1e6;
  t.restart();
  for (int i = 0; i < keys; ++i) {
    const QString key = QStringLiteral("bench_%1").arg(i);
    bool ok = false;
    switch (i % 3) {
    case 0: ok = run(EnhancedSecureStorage::getInt(key)) == qint64(i) * 1000003; break;
    case 1: ok = run(EnhancedSecureStorage::getBool(key)) == (i % 2 == 0); break;
    default: ok = run(EnhancedSecureStorage::getJson(key)) == (Json{{"i", i}, {"name", "model"}}); break;
    }
    if (!ok) {
      std::printf("typed read of %s wrong\n", qPrintable(key));
      return false;
    }
  }
  const double r = t.nsecsElapsed() / 1e6;
  std::printf("%d typed keys, one at a time: writes %.0f ms (%.2f ms each), reads %.0f ms (%.2f ms each)\n", keys, w,
              w / keys, r, r / keys);

  // The same writes issued at once: they queue in order on the worker.
  t.restart();
  std::vector<QCoro::Task<bool>> pending;
  for (int i = 0; i < keys; ++i) pending.push_back(EnhancedSecureStorage::setInt(QStringLiteral("bench_%1").arg(i), i));
  bool all = true;
  for (auto &task : pending) all = run(std::move(task)) && all;
  const double q = t.nsecsElapsed() / 1e6;
  std::printf("%d typed writes issued at once: %.0f ms (%.2f ms each)\n", keys, q, q / keys);
  return all;
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  auto backend = std::make_shared<SecretServiceBackend>(QString::fromUtf8(build::kKeyringService) + ".bench");
  EnhancedSecureStorage::setBackend(backend);
  if (!run(EnhancedSecureStorage::clearAll())) {
    std::printf("no usable Secret Service; run under tests/support/with-keyring.sh\n");
    return 1;
  }
  // --large-only skips the typed run.
  const bool largeOnly = app.arguments().contains(QStringLiteral("--large-only"));
  const bool ok = largeValueRoundTrips(5) && (largeOnly || typedRun(1000));
  const bool cleared = run(EnhancedSecureStorage::clearAll());
  EnhancedSecureStorage::setBackend(nullptr);
  return ok && cleared ? 0 : 1;
}
