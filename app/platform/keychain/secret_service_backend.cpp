#include "platform/keychain/secret_service_backend.h"

#include "orvel_build_settings.h"
#include "platform/keychain/keychain_exception.h"

#include <QCoro/QCoroFuture>
#include <QStringEncoder>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

// libsecret's headers use "signals" as a field name, which Qt defines away.
#undef signals
#include <libsecret/secret.h>

namespace orvel {

namespace {

// What a call on the worker hands back: error text empty on success.
struct Outcome {
  QString error;
  std::optional<QString> value;
  // No value, and the collection that would hold it answered for certain.
  bool absenceKnown = false;
};

const SecretSchema *schema() {
  static const SecretSchema s = [] {
    SecretSchema x{};
    x.name = build::kKeyringService;
    x.flags = SECRET_SCHEMA_NONE;
    x.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    x.attributes[1] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return x;
  }();
  return &s;
}

// The process's one libsecret thread. Its GLib context stays the same for
// every call and is drained after each, so the work GDBus defers to it
// (freeing signal subscriptions of dropped proxies) always runs; libsecret's
// blocking calls would leave that work in throw-away contexts.
class Worker {
public:
  static Worker &instance() {
    static Worker *worker = new Worker; // lives until the process ends
    return *worker;
  }

  template <class F> QFuture<Outcome> run(F job) {
    return QtConcurrent::run(&_pool, [context = _context, job = std::move(job)]() {
      g_main_context_push_thread_default(context);
      Outcome out = job(context);
      for (int i = 0; i < 10000 && g_main_context_iteration(context, FALSE); ++i) {
      }
      g_main_context_pop_thread_default(context);
      return out;
    });
  }

private:
  Worker() : _context(g_main_context_new()) {
    _pool.setMaxThreadCount(1); // one at a time, in the order queued
    _pool.setExpiryTimeout(-1);
  }

  QThreadPool _pool;
  GMainContext *_context;
};

// One asynchronous libsecret call, waited for on the worker's context.
class Pending {
public:
  explicit Pending(GMainContext *context) : _context(context) {}
  ~Pending() {
    if (_result) g_object_unref(_result);
  }
  Pending(const Pending &) = delete;
  Pending &operator=(const Pending &) = delete;

  static void done(GObject *, GAsyncResult *result, gpointer self) {
    static_cast<Pending *>(self)->_result = G_ASYNC_RESULT(g_object_ref(result));
  }
  GAsyncResult *wait() {
    while (!_result) g_main_context_iteration(_context, TRUE);
    return _result;
  }

private:
  GMainContext *_context;
  GAsyncResult *_result = nullptr;
};

struct ErrorSlot {
  GError *error = nullptr;
  ~ErrorSlot() {
    if (error) g_error_free(error);
  }
  QString text() const { return error ? QString::fromUtf8(error->message) : QStringLiteral("unknown error"); }
};

struct ObjectRef {
  gpointer object = nullptr;
  ~ObjectRef() {
    if (object) g_object_unref(object);
  }
};

struct ItemList {
  GList *items = nullptr;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

// Attribute table pointing into the given UTF-8 buffers, which outlive it.
struct Attributes {
  GHashTable *table = g_hash_table_new(g_str_hash, g_str_equal);
  Attributes(const QByteArray &service, const QByteArray *key) {
    g_hash_table_insert(table, const_cast<char *>("service"), const_cast<char *>(service.constData()));
    if (key) g_hash_table_insert(table, const_cast<char *>("key"), const_cast<char *>(key->constData()));
  }
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes &) = delete;
  Attributes &operator=(const Attributes &) = delete;
};

Outcome fail(const QString &what, const QString &why) {
  return Outcome{QStringLiteral("Secret Service %1 failed: %2").arg(what, why), std::nullopt};
}

SecretService *connectService(GMainContext *context, ErrorSlot &err) {
  Pending call(context);
  secret_service_get(SECRET_SERVICE_OPEN_SESSION, nullptr, &Pending::done, &call);
  return secret_service_get_finish(call.wait(), &err.error);
}

GList *search(GMainContext *context, SecretService *service, GHashTable *attrs, SecretSearchFlags flags,
              ErrorSlot &err) {
  Pending call(context);
  secret_service_search(service, schema(), attrs, flags, nullptr, &Pending::done, &call);
  return secret_service_search_finish(service, call.wait(), &err.error);
}

bool defaultCollectionUnlocked(GMainContext *context, SecretService *service) {
  ErrorSlot err;
  Pending call(context);
  secret_collection_for_alias(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &Pending::done,
                              &call);
  ObjectRef collection{secret_collection_for_alias_finish(call.wait(), &err.error)};
  if (err.error || !collection.object) return false;
  return !secret_collection_get_locked(static_cast<SecretCollection *>(collection.object));
}

Outcome readItem(GMainContext *context, const QString &serviceName, const QString &key) {
  const QString what = QStringLiteral("read of \"%1\"").arg(key);
  ErrorSlot err;
  ObjectRef service{connectService(context, err)};
  if (!service.object) return fail(what, err.text());
  const QByteArray serviceUtf8 = serviceName.toUtf8(), keyUtf8 = key.toUtf8();
  Attributes attrs(serviceUtf8, &keyUtf8);
  ItemList found;
  found.items = search(context, static_cast<SecretService *>(service.object), attrs.table,
                       SecretSearchFlags(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), err);
  if (err.error) return fail(what, err.text());
  if (!found.items) {
    // The search succeeded and found nothing. That is final when the
    // collection new items go to is there and unlocked; otherwise (no
    // default collection yet, a locked one, a question that failed) the
    // miss may pass, and the caller may read again.
    Outcome out;
    out.absenceKnown = defaultCollectionUnlocked(context, static_cast<SecretService *>(service.object));
    return out;
  }
  auto *item = static_cast<SecretItem *>(found.items->data);
  // A locked item is there but unreadable: a failure, not "absent".
  if (secret_item_get_locked(item)) return fail(what, QStringLiteral("the keyring is locked"));
  SecretValue *secret = secret_item_get_secret(item);
  if (!secret) return fail(what, QStringLiteral("the item's secret was not delivered"));
  gsize length = 0;
  const gchar *data = secret_value_get(secret, &length);
  Outcome out{QString(), QString::fromUtf8(data, static_cast<qsizetype>(length))};
  secret_value_unref(secret);
  return out;
}

Outcome writeItem(GMainContext *context, const QString &serviceName, const QString &key, const QString &value) {
  const QString what = QStringLiteral("write of \"%1\"").arg(key);
  ErrorSlot err;
  ObjectRef service{connectService(context, err)};
  if (!service.object) return fail(what, err.text());
  const QByteArray serviceUtf8 = serviceName.toUtf8(), keyUtf8 = key.toUtf8();
  const QByteArray label = (serviceName + QStringLiteral(": ") + key).toUtf8();
  Attributes attrs(serviceUtf8, &keyUtf8);
  // Encoded straight into the buffer the value takes over: values reach
  // tens of megabytes, so no extra copy.
  QStringEncoder encoder(QStringEncoder::Utf8);
  auto *buffer = static_cast<gchar *>(g_malloc(static_cast<gsize>(encoder.requiredSpace(value.size())) + 1));
  gchar *end = encoder.appendToBuffer(buffer, value);
  *end = '\0';
  SecretValue *secret = secret_value_new_full(buffer, end - buffer, "text/plain", g_free);
  Pending call(context);
  secret_service_store(static_cast<SecretService *>(service.object), schema(), attrs.table, SECRET_COLLECTION_DEFAULT,
                       label.constData(), secret, nullptr, &Pending::done, &call);
  const gboolean stored = secret_service_store_finish(static_cast<SecretService *>(service.object), call.wait(),
                                                      &err.error);
  secret_value_unref(secret);
  if (!stored) return fail(what, err.text());
  return Outcome{};
}

// Deletes every item of the service name and, when given, the key.
Outcome removeItems(GMainContext *context, const QString &serviceName, const std::optional<QString> &key) {
  const QString what = key ? QStringLiteral("removal of \"%1\"").arg(*key) : QStringLiteral("removal of all items");
  ErrorSlot err;
  ObjectRef service{connectService(context, err)};
  if (!service.object) return fail(what, err.text());
  const QByteArray serviceUtf8 = serviceName.toUtf8(), keyUtf8 = key.value_or(QString()).toUtf8();
  Attributes attrs(serviceUtf8, key ? &keyUtf8 : nullptr);
  ItemList found;
  found.items = search(context, static_cast<SecretService *>(service.object), attrs.table, SECRET_SEARCH_ALL, err);
  if (err.error) return fail(what, err.text());
  for (GList *it = found.items; it; it = it->next) {
    auto *item = static_cast<SecretItem *>(it->data);
    Pending call(context);
    secret_item_delete(item, nullptr, &Pending::done, &call);
    if (!secret_item_delete_finish(item, call.wait(), &err.error)) return fail(what, err.text());
  }
  return Outcome{};
}

void throwOnError(const Outcome &out) {
  if (!out.error.isEmpty()) throw KeychainException(out.error);
}

} // namespace

SecretServiceBackend::SecretServiceBackend(QString serviceName)
    : _serviceName(serviceName.isEmpty() ? QString::fromUtf8(build::kKeyringService) : std::move(serviceName)) {}

QCoro::Task<std::optional<QString>> SecretServiceBackend::read(QString key) {
  const Lookup found = co_await lookup(std::move(key));
  co_return found.value;
}

QCoro::Task<KeyValueBackend::Lookup> SecretServiceBackend::lookup(QString key) {
  QFuture<Outcome> pending = Worker::instance().run(
      [service = _serviceName, key](GMainContext *context) { return readItem(context, service, key); });
  const Outcome out = co_await pending;
  throwOnError(out);
  co_return Lookup{out.value, out.absenceKnown};
}

QCoro::Task<void> SecretServiceBackend::write(QString key, QString value) {
  QFuture<Outcome> pending = Worker::instance().run([service = _serviceName, key, value](GMainContext *context) {
    return writeItem(context, service, key, value);
  });
  throwOnError(co_await pending);
}

QCoro::Task<void> SecretServiceBackend::remove(QString key) {
  QFuture<Outcome> pending = Worker::instance().run([service = _serviceName, key](GMainContext *context) {
    return removeItems(context, service, std::optional<QString>(key));
  });
  throwOnError(co_await pending);
}

QCoro::Task<void> SecretServiceBackend::removeAll() {
  QFuture<Outcome> pending = Worker::instance().run(
      [service = _serviceName](GMainContext *context) { return removeItems(context, service, std::nullopt); });
  throwOnError(co_await pending);
}

} // namespace orvel
