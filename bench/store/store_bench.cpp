// Round trips of one large value through the store and through raw
// libsecret, small writes beside a large value, and runs of many small typed
// values, all over the real Secret Service. Items live under a service name
// of their own and the value files in a temporary folder; all are removed at
// the end.
#include "orvel_build_settings.h"
#include "platform/keychain/file_backed_secret_store.h"
#include "services/storage/enhanced_secure_storage.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTemporaryDir>

#undef signals
#include <libsecret/secret.h>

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

// Raw libsecret, the reference: the same value stored and looked up as one
// item with the blocking calls, under a schema of its own.
const SecretSchema *rawSchema() {
  static const SecretSchema s = [] {
    SecretSchema x{};
    x.name = "ai.orvel.app.bench.raw";
    x.flags = SECRET_SCHEMA_NONE;
    x.attributes[0] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return x;
  }();
  return &s;
}

bool rawStore(const char *key, const QByteArray &value) {
  GError *error = nullptr;
  const gboolean ok = secret_password_store_sync(rawSchema(), SECRET_COLLECTION_DEFAULT, "orvel bench", value.constData(),
                                                 nullptr, &error, "key", key, nullptr);
  if (error) g_error_free(error);
  return ok;
}

std::optional<QByteArray> rawLookup(const char *key) {
  GError *error = nullptr;
  gchar *found = secret_password_lookup_sync(rawSchema(), nullptr, &error, "key", key, nullptr);
  if (error) g_error_free(error);
  if (!found) return std::nullopt;
  QByteArray out(found);
  secret_password_free(found);
  return out;
}

void rawClear(const char *key) { secret_password_clear_sync(rawSchema(), nullptr, nullptr, "key", key, nullptr); }

struct Trip {
  double write, read;
};

Trip medianTrip(const std::vector<Trip> &trips) {
  std::vector<double> w, r, t;
  for (const Trip &x : trips) {
    w.push_back(x.write);
    r.push_back(x.read);
    t.push_back(x.write + x.read);
  }
  return {median(w), median(t) - median(w)};
}

// 20 MB through the store and through raw libsecret; the ratio of the
// medians of the round trips is the figure to watch (goal: 0.1 at most).
bool largeValueRoundTrips(int rounds, int rawRounds) {
  const QString value = largeText(20u << 20);
  const QByteArray utf8 = value.toUtf8();
  std::printf("value: %lld UTF-8 bytes\n", static_cast<long long>(utf8.size()));
  std::vector<Trip> store, raw;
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
    store.push_back({w, r});
    std::printf("  store round %d: write %.1f ms, read %.1f ms, round trip %.1f ms\n", i + 1, w, r, w + r);
  }
  for (int i = 0; i < rawRounds; ++i) {
    QElapsedTimer t;
    t.start();
    if (!rawStore("conv_all", utf8)) {
      std::printf("raw libsecret store failed\n");
      return false;
    }
    const double w = t.nsecsElapsed() / 1e6;
    t.restart();
    const std::optional<QByteArray> back = rawLookup("conv_all");
    const double r = t.nsecsElapsed() / 1e6;
    if (back != utf8) {
      std::printf("raw libsecret read back differs\n");
      return false;
    }
    raw.push_back({w, r});
    std::printf("  raw libsecret round %d: write %.1f ms, read %.1f ms, round trip %.1f ms\n", i + 1, w, r, w + r);
  }
  rawClear("conv_all");
  const Trip s = medianTrip(store), l = medianTrip(raw);
  std::printf("20 MB median round trip: store %.1f ms (write %.1f, read %.1f); raw libsecret %.1f ms (write %.1f, "
              "read %.1f); ratio %.3f (goal 0.1 at most)\n",
              s.write + s.read, s.write, s.read, l.write + l.read, l.write, l.read, (s.write + s.read) / (l.write + l.read));
  return run(EnhancedSecureStorage::remove("conv_all"));
}

// Median time of one small write through the store.
double smallWrites(int count) {
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    QElapsedTimer t;
    t.start();
    if (!run(EnhancedSecureStorage::setBool("prefs_onboarding_complete", i % 2 == 0))) return -1;
    times.push_back(t.nsecsElapsed() / 1e6);
  }
  return median(times);
}

// A small write into an empty keyring, then with a 20 MB conversations
// value present (goal: 1.5 times the first at most); for reference, the same
// with a 20 MB item stored whole in the keyring, as before the files.
bool smallWriteBesideLargeValue(int count) {
  if (!run(EnhancedSecureStorage::clearAll())) return false;
  const double empty = smallWrites(count);
  if (!run(EnhancedSecureStorage::setString("conv_all", largeText(20u << 20)))) return false;
  const double beside = smallWrites(count);
  if (!run(EnhancedSecureStorage::clearAll())) return false;
  if (!rawStore("conv_all", largeText(20u << 20).toUtf8())) return false;
  const double besideWhole = smallWrites(count);
  rawClear("conv_all");
  if (empty < 0 || beside < 0 || besideWhole < 0) return false;
  std::printf("small write, median of %d: empty keyring %.2f ms; 20 MB value present %.2f ms (ratio %.2f, goal 1.5 at "
              "most); 20 MB item whole in the keyring %.2f ms (ratio %.2f)\n",
              count, empty, beside, beside / empty, besideWhole, besideWhole / empty);
  return true;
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
  std::printf("%d typed keys, one at a time: writes %.0f ms (%.2f ms each), reads %.0f ms (%.2f ms each)\n", keys, w, w / keys, r,
              r / keys);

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
  QTemporaryDir folder;
  auto backend = FileBackedSecretStore::overSecretService(QString::fromUtf8(build::kKeyringService) + ".bench",
                                                          folder.path() + "/secure-store");
  EnhancedSecureStorage::setBackend(backend);
  if (!run(EnhancedSecureStorage::clearAll())) {
    std::printf("no usable Secret Service; run under tests/support/with-keyring.sh\n");
    return 1;
  }
  // --large-only skips the typed run.
  const bool largeOnly = app.arguments().contains(QStringLiteral("--large-only"));
  const bool ok = largeValueRoundTrips(5, 3) && smallWriteBesideLargeValue(25) && (largeOnly || typedRun(1000));
  const bool cleared = run(EnhancedSecureStorage::clearAll());
  EnhancedSecureStorage::setBackend(nullptr);
  return ok && cleared ? 0 : 1;
}
