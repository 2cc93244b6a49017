#include "platform/keychain/secret_service_backend.h"

#include "orvel_build_settings.h"
#include "core/utf8_text.h"
#include "platform/keychain/keychain_exception.h"

#include <QCoro/QCoroFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

// libsecret's headers use "signals" as a field name, which Qt defines away.
#undef signals
// The item-path calls are part of the unstable API.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

namespace orvel {

namespace {

// What a call on the worker hands back: error text empty on success.
struct Outcome {
  QString error;
  std::optional<QString> value;
  // No value, and the collection that would hold it answered for certain.
  bool absenceKnown = false;
  QString cause; // why, in the service's words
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
      for (int i = 0; i < 10000 && g_main_context_iteration(context, FALSE); ++i) {}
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
  return Outcome{QStringLiteral("Secret Service %1 failed: %2").arg(what, why), std::nullopt, false, why};
}

SecretService *connectService(GMainContext *context, ErrorSlot &err) {
  Pending call(context);
  secret_service_get(SECRET_SERVICE_OPEN_SESSION, nullptr, &Pending::done, &call);
  return secret_service_get_finish(call.wait(), &err.error);
}

GList *search(GMainContext *context, SecretService *service, GHashTable *attrs, SecretSearchFlags flags, ErrorSlot &err) {
  Pending call(context);
  secret_service_search(service, schema(), attrs, flags, nullptr, &Pending::done, &call);
  return secret_service_search_finish(service, call.wait(), &err.error);
}

// Item paths of a search, unlocked and locked ones apart.
struct Paths {
  gchar **unlocked = nullptr;
  gchar **locked = nullptr;
  ~Paths() {
    g_strfreev(unlocked);
    g_strfreev(locked);
  }
};

struct Text {
  gchar *text = nullptr;
  ~Text() { g_free(text); }
};

struct Variant {
  GVariant *value = nullptr;
  ~Variant() {
    if (value) g_variant_unref(value);
  }
};

// Reads go by item path: no item or collection proxy is built, whose
// property loads would cost more round trips to the daemon than the read.
bool searchPaths(GMainContext *context, SecretService *service, GHashTable *attrs, Paths &out, ErrorSlot &err) {
  Pending call(context);
  secret_service_search_for_dbus_paths(service, schema(), attrs, nullptr, &Pending::done, &call);
  return secret_service_search_for_dbus_paths_finish(service, call.wait(), &out.unlocked, &out.locked, &err.error);
}

bool defaultCollectionUnlocked(GMainContext *context, SecretService *service) {
  ErrorSlot err;
  Text path;
  {
    Pending call(context);
    secret_service_read_alias_dbus_path(service, SECRET_COLLECTION_DEFAULT, nullptr, &Pending::done, &call);
    path.text = secret_service_read_alias_dbus_path_finish(service, call.wait(), &err.error);
  }
  if (err.error || !path.text || g_strcmp0(path.text, "/") == 0) return false;
  auto *proxy = G_DBUS_PROXY(service);
  Pending call(context);
  g_dbus_connection_call(g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), path.text,
                         "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &Pending::done, &call);
  Variant reply{g_dbus_connection_call_finish(g_dbus_proxy_get_connection(proxy), call.wait(), &err.error)};
  if (err.error || !reply.value) return false;
  Variant locked;
  g_variant_get(reply.value, "(v)", &locked.value);
  return locked.value && g_variant_is_of_type(locked.value, G_VARIANT_TYPE_BOOLEAN) && !g_variant_get_boolean(locked.value);
}

Outcome readItem(GMainContext *context, const QString &serviceName, const QString &key) {
  const QString what = QStringLiteral("read of \"%1\"").arg(key);
  ErrorSlot err;
  ObjectRef service{connectService(context, err)};
  if (!service.object) return fail(what, err.text());
  auto *secretService = static_cast<SecretService *>(service.object);
  const QByteArray serviceUtf8 = serviceName.toUtf8(), keyUtf8 = key.toUtf8();
  Attributes attrs(serviceUtf8, &keyUtf8);
  Paths found;
  if (!searchPaths(context, secretService, attrs.table, found, err)) return fail(what, err.text());
  const bool anyUnlocked = found.unlocked && found.unlocked[0];
  const bool anyLocked = found.locked && found.locked[0];
  if (!anyUnlocked && !anyLocked) {
    // The search succeeded and found nothing. That is final when the
    // collection new items go to is there and unlocked; otherwise (no
    // default collection yet, a locked one, a question that failed) the
    // miss may pass, and the caller may read again.
    Outcome out;
    out.absenceKnown = defaultCollectionUnlocked(context, secretService);
    return out;
  }
  const gchar *path = anyUnlocked ? found.unlocked[0] : found.locked[0];
  if (!anyUnlocked) {
    // A locked item is there but unreadable until unlocked: a failure when
    // it stays locked, never "absent".
    const gchar *paths[] = {path, nullptr};
    Pending call(context);
    secret_service_unlock_dbus_paths(secretService, paths, nullptr, &Pending::done, &call);
    gchar **opened = nullptr;
    const gint count = secret_service_unlock_dbus_paths_finish(secretService, call.wait(), &opened, &err.error);
    g_strfreev(opened);
    if (err.error || count < 1) return fail(what, QStringLiteral("the keyring is locked"));
  }
  Pending call(context);
  secret_service_get_secret_for_dbus_path(secretService, path, nullptr, &Pending::done, &call);
  SecretValue *secret = secret_service_get_secret_for_dbus_path_finish(secretService, call.wait(), &err.error);
  if (err.error) {
    if (secret) secret_value_unref(secret);
    return fail(what, err.text());
  }
  if (!secret) return fail(what, QStringLiteral("the item's secret was not delivered"));
  gsize length = 0;
  const gchar *data = secret_value_get(secret, &length);
  Outcome out{QString(), utf8ToQString(data, static_cast<qsizetype>(length))};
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
  auto *buffer = static_cast<gchar *>(g_malloc(static_cast<gsize>(utf8Capacity(value.size())) + 1));
  gchar *end = appendUtf8(buffer, value);
  *end = '\0';
  SecretValue *secret = secret_value_new_full(buffer, end - buffer, "text/plain", g_free);
  Pending call(context);
  secret_service_store(static_cast<SecretService *>(service.object), schema(), attrs.table, SECRET_COLLECTION_DEFAULT,
                       label.constData(), secret, nullptr, &Pending::done, &call);
  const gboolean stored = secret_service_store_finish(static_cast<SecretService *>(service.object), call.wait(), &err.error);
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
  if (!out.error.isEmpty()) throw KeychainException(out.error, out.cause);
}

} // namespace

SecretServiceBackend::SecretServiceBackend(QString serviceName)
    : _serviceName(serviceName.isEmpty() ? QString::fromUtf8(build::kKeyringService) : std::move(serviceName)) {}

QCoro::Task<std::optional<QString>> SecretServiceBackend::read(QString key) {
  const Lookup found = co_await lookup(std::move(key));
  co_return found.value;
}

QCoro::Task<KeyValueBackend::Lookup> SecretServiceBackend::lookup(QString key) {
  QFuture<Outcome> pending =
      Worker::instance().run([service = _serviceName, key](GMainContext *context) { return readItem(context, service, key); });
  const Outcome out = co_await pending;
  throwOnError(out);
  co_return Lookup{out.value, out.absenceKnown};
}

QCoro::Task<void> SecretServiceBackend::write(QString key, QString value) {
  QFuture<Outcome> pending = Worker::instance().run(
      [service = _serviceName, key, value](GMainContext *context) { return writeItem(context, service, key, value); });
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
