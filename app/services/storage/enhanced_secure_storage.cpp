/*
 * Stores strings, booleans, integers and JSON objects as text in a key-value backend, with the
 * app's named entries, a migration flag and write-ahead record recovery built on top. Every call
 * takes its store from backend(), which returns the one set through setBackend or a default built
 * once on first need. Reads go through readWithRetries, which retries only empty answers the store
 * cannot call final; convert then decodes the text and turns an undecodable value into a failure,
 * and the plain getters flatten any non-value to nullopt. Writes answer with a bool and log only
 * the key and error; checkAndRecoverWal replays or discards a pending write-ahead record.
 */
#include "services/storage/enhanced_secure_storage.h"

#include "core/errors.h"
#include "core/timers.h"
#include "platform/keychain/file_backed_secret_store.h"
#include "platform/keychain/keychain_exception.h"
#include "services/storage/storage_keys.h"
#include "services/storage/storage_log.h"
#include "services/storage/wal_record.h"

#include <QCryptographicHash>
#include <QDebug>

#include <array>
#include <chrono>

namespace orvel {

using namespace std::chrono_literals;
namespace keys = storage_keys;

namespace {

std::shared_ptr<KeyValueBackend> &installed() {
  // The store installed through setBackend; empty until one is set.
  static std::shared_ptr<KeyValueBackend> backend;
  return backend;
}

std::shared_ptr<KeyValueBackend> &defaultBackend() {
  // The lazily built default, kept for the rest of the process once made.
  static std::shared_ptr<KeyValueBackend> backend;
  return backend;
}

// The text of the exception being handled; only meaningful inside a catch block.
QString currentError() { return errorText(std::current_exception()); }

// What an empty answer that is no known absence means once the retries are spent.
enum class UnknownEmpty { Absent, Failed };

// Reads key; an empty answer that may be a transient miss is retried after
// each of the delays. An absence the store knows to be final is answered at
// once: a key that is simply not stored costs one read, not 600 ms.
QCoro::Task<ReadResult<QString>> readWithRetries(QString key, UnknownEmpty unknown = UnknownEmpty::Absent) {
  // Up to four lookups: the first at once, then after 50, 150 and 400 ms, 600 ms of waiting in
  // all.
  static constexpr std::array<std::chrono::milliseconds, 3> kRetryDelays{50ms, 150ms, 400ms};
  // Taken once per read, so every lookup of this read goes to the same store even if setBackend
  // runs meanwhile.
  const std::shared_ptr<KeyValueBackend> store = EnhancedSecureStorage::backend();
  for (std::size_t attempt = 0;; ++attempt) {
    QString failure;
    bool failed = false;
    bool lasting = false;
    try {
      KeyValueBackend::Lookup found = co_await store->lookup(key);
      if (found.value) co_return ReadResult<QString>::of(std::move(*found.value));
      // An absence the store vouches for is answered at once, with no retry.
      if (found.absenceKnown) co_return ReadResult<QString>::absent();
    } catch (const DamagedValueException &) {
      // A damaged value is marked lasting (failedForGood), so callers can tell it from a failure
      // that may pass.
      failed = lasting = true;
      failure = currentError();
    } catch (...) {
      failed = true;
      failure = currentError();
    }
    // Exceptions are never retried; only an empty answer of unknown cause is.
    if (failed) co_return lasting ? ReadResult<QString>::failedForGood(failure) : ReadResult<QString>::failed(failure);
    // The fourth empty answer ends the loop: attempts 0, 1 and 2 sleep 50, 150 and 400 ms, attempt
    // 3 returns.
    if (attempt == kRetryDelays.size()) {
      if (unknown == UnknownEmpty::Absent) co_return ReadResult<QString>::absent();
      co_return ReadResult<QString>::failed(
          QStringLiteral("read of \"%1\" found nothing, and the store could not tell it holds nothing").arg(key));
    }
    co_await sleepFor(kRetryDelays[attempt]);
  }
}

template <class T, class F> ReadResult<T> convert(const ReadResult<QString> &text, F decode) {
  // An absent or failed read passes through with its status and error untouched.
  if (!text.hasValue()) return {text.status, std::nullopt, text.error};
  std::optional<T> value = decode(*text.value);
  // Present but unreadable is no absent key: a caller must not write over it.
  if (!value) return ReadResult<T>::failed(QStringLiteral("stored value does not decode"));
  return ReadResult<T>::of(std::move(*value));
}

// "true" in any case decodes to true and every other text to false; the optional is never empty,
// so a bool read fails only when the store does.
std::optional<bool> decodeBool(const QString &text) { return text.toLower() == QLatin1String("true"); }

std::optional<qint64> decodeInt(const QString &text) {
  bool ok = false;
  // Base 10 over the whole text: "12a" or an empty text fails, which convert turns into a failed
  // read, not an absent one.
  const qint64 value = text.toLongLong(&ok, 10);
  if (!ok) return std::nullopt;
  return value;
}

// An empty result from parseJsonObject makes the read failed.
std::optional<Json> decodeObject(const QString &text) { return parseJsonObject(text); }

// Drops status and error: absent, failed and undecodable all become nullopt.
template <class T> std::optional<T> valueOf(ReadResult<T> result) { return std::move(result.value); }

} // namespace

// Overrides the default for every later call; an empty pointer makes backend() fall back to the
// default again.
void EnhancedSecureStorage::setBackend(std::shared_ptr<KeyValueBackend> backend) { installed() = std::move(backend); }

std::shared_ptr<KeyValueBackend> EnhancedSecureStorage::backend() {
  if (installed()) return installed();
  // Built only on first need, so a process that installs its own backend first never creates it.
  if (!defaultBackend()) defaultBackend() = FileBackedSecretStore::overSecretService();
  return defaultBackend();
}

QCoro::Task<bool> EnhancedSecureStorage::setString(QString key, QString value) {
  const std::optional<WriteFailure> failure = co_await setStringChecked(std::move(key), std::move(value));
  // Any WriteFailure reads as false.
  co_return !failure.has_value();
}

// Returns nullopt on success, or the failure's text with a detail: a keychain error's cause, an
// app error's message, or an empty detail for any other exception.
QCoro::Task<std::optional<WriteFailure>> EnhancedSecureStorage::setStringChecked(QString key, QString value) {
  const std::shared_ptr<KeyValueBackend> store = backend();
  WriteFailure failure;
  try {
    co_await store->write(key, std::move(value));
    co_return std::nullopt;
  } catch (const KeychainException &e) {
    failure = {e.textForm(), e.cause()};
  } catch (const AppException &e) {
    failure = {e.textForm(), e.message()};
  } catch (...) {
    failure = {currentError(), QString()};
  }
  // The key and the store's error only: the value may be a secret.
  qCWarning(lcStore).noquote() << "write of" << key << "failed:" << failure.text;
  co_return failure;
}

QCoro::Task<std::optional<QString>> EnhancedSecureStorage::getString(QString key) {
  // Absent, failed and undecodable all read as nullopt; the Checked forms keep them apart.
  co_return valueOf(co_await readWithRetries(std::move(key)));
}

QCoro::Task<ReadResult<QString>> EnhancedSecureStorage::getStringChecked(QString key) {
  co_return co_await readWithRetries(std::move(key));
}

// readValue, writeValue and removeValue forward to the same read, setString and remove as the
// named methods.
QCoro::Task<ReadResult<QString>> EnhancedSecureStorage::readValue(QString key) {
  co_return co_await readWithRetries(std::move(key));
}

QCoro::Task<bool> EnhancedSecureStorage::writeValue(QString key, QString value) {
  co_return co_await setString(std::move(key), std::move(value));
}

QCoro::Task<bool> EnhancedSecureStorage::removeValue(QString key) { co_return co_await remove(std::move(key)); }

QCoro::Task<bool> EnhancedSecureStorage::setBool(QString key, bool value) {
  // Written as "true" or "false", which decodeBool reads back.
  co_return co_await setString(std::move(key), value ? QStringLiteral("true") : QStringLiteral("false"));
}

QCoro::Task<std::optional<bool>> EnhancedSecureStorage::getBool(QString key) {
  co_return valueOf(convert<bool>(co_await readWithRetries(std::move(key)), decodeBool));
}

QCoro::Task<ReadResult<bool>> EnhancedSecureStorage::getBoolChecked(QString key) {
  co_return convert<bool>(co_await readWithRetries(std::move(key)), decodeBool);
}

QCoro::Task<bool> EnhancedSecureStorage::setInt(QString key, qint64 value) {
  // Decimal text, read back by decodeInt.
  co_return co_await setString(std::move(key), QString::number(value));
}

QCoro::Task<std::optional<qint64>> EnhancedSecureStorage::getInt(QString key) {
  co_return valueOf(convert<qint64>(co_await readWithRetries(std::move(key)), decodeInt));
}

QCoro::Task<bool> EnhancedSecureStorage::setJson(QString key, Json object) {
  // Anything but a JSON object is refused with false and never written.
  if (!object.is_object()) {
    qCWarning(lcStore).noquote() << "not stored, the value for" << key << "is no JSON object";
    co_return false;
  }
  co_return co_await setString(std::move(key), toJsonQString(object));
}

QCoro::Task<std::optional<Json>> EnhancedSecureStorage::getJson(QString key) {
  co_return valueOf(co_await getJsonChecked(std::move(key)));
}

QCoro::Task<ReadResult<Json>> EnhancedSecureStorage::getJsonChecked(QString key) {
  co_return convert<Json>(co_await readWithRetries(std::move(key)), decodeObject);
}

QCoro::Task<bool> EnhancedSecureStorage::remove(QString key) {
  // One try, no retry; a failure is logged with the key and error and gives false.
  const std::shared_ptr<KeyValueBackend> store = backend();
  QString failure;
  try {
    co_await store->remove(key);
    co_return true;
  } catch (...) {
    failure = currentError();
  }
  qCWarning(lcStore).noquote() << "removal of" << key << "failed:" << failure;
  co_return false;
}

QCoro::Task<bool> EnhancedSecureStorage::clearAll() {
  // Any error gives false, and nothing is logged.
  const std::shared_ptr<KeyValueBackend> store = backend();
  try {
    co_await store->removeAll();
  } catch (...) {
    co_return false;
  }
  co_return true;
}

QCoro::Task<bool> EnhancedSecureStorage::saveCache(QString name, QString value) {
  // Names are prefixed by kind: a cache entry and an auth entry with the same name use different
  // keys.
  co_return co_await setString(keys::kCachePrefix + name, std::move(value));
}

QCoro::Task<std::optional<QString>> EnhancedSecureStorage::getCache(QString name) {
  co_return co_await getString(keys::kCachePrefix + name);
}

QCoro::Task<bool> EnhancedSecureStorage::saveAuthData(QString name, QString value) {
  co_return co_await setString(keys::kAuthPrefix + name, std::move(value));
}

QCoro::Task<std::optional<QString>> EnhancedSecureStorage::getAuthData(QString name) {
  co_return co_await getString(keys::kAuthPrefix + name);
}

QCoro::Task<bool> EnhancedSecureStorage::saveSettings(Json settings) {
  co_return co_await setJson(keys::kSettingsData, std::move(settings));
}

QCoro::Task<std::optional<Json>> EnhancedSecureStorage::getSettings() { co_return co_await getJson(keys::kSettingsData); }

QCoro::Task<bool> EnhancedSecureStorage::saveAllConversations(Json conversations) {
  co_return co_await setJson(keys::kAllConversations, std::move(conversations));
}

QCoro::Task<std::optional<Json>> EnhancedSecureStorage::getAllConversations() {
  co_return co_await getJson(keys::kAllConversations);
}

QCoro::Task<ReadResult<Json>> EnhancedSecureStorage::getAllConversationsChecked() {
  co_return co_await getJsonChecked(keys::kAllConversations);
}

QCoro::Task<bool> EnhancedSecureStorage::setOnboardingComplete() { co_return co_await setBool(keys::kOnboardingComplete, true); }

QCoro::Task<bool> EnhancedSecureStorage::isOnboardingComplete() {
  // Absent, failed and undecodable all read as not complete.
  co_return (co_await getBool(keys::kOnboardingComplete)).value_or(false);
}

QCoro::Task<ReadResult<bool>> EnhancedSecureStorage::isOnboardingCompleteChecked() {
  // With UnknownEmpty::Failed, an empty answer the store cannot confirm after the retries is a
  // failure rather than false, so a caller can tell an unanswered read from a flag never set.
  co_return convert<bool>(co_await readWithRetries(keys::kOnboardingComplete, UnknownEmpty::Failed), decodeBool);
}

QCoro::Task<bool> EnhancedSecureStorage::setConsentDialogShown() { co_return co_await setBool(keys::kConsentDialogShown, true); }

QCoro::Task<std::optional<bool>> EnhancedSecureStorage::getConsentDialogShown() {
  co_return co_await getBool(keys::kConsentDialogShown);
}

QCoro::Task<ReadResult<bool>> EnhancedSecureStorage::getConsentDialogShownChecked() {
  // The same strict read as the onboarding check, for the consent dialog flag.
  co_return convert<bool>(co_await readWithRetries(keys::kConsentDialogShown, UnknownEmpty::Failed), decodeBool);
}

QCoro::Task<bool> EnhancedSecureStorage::setSentryConsent(bool consent) {
  co_return co_await setBool(keys::kSentryConsent, consent);
}

QCoro::Task<std::optional<bool>> EnhancedSecureStorage::getSentryConsent() { co_return co_await getBool(keys::kSentryConsent); }

QCoro::Task<std::optional<QString>> EnhancedSecureStorage::getLastSelectedModel() {
  co_return co_await getString(keys::kLastSelectedModel);
}

// A read-modify-write of the whole settings object: other fields are kept, nothing is written when
// no settings could be read, and saveSettings' result is not checked.
QCoro::Task<void> EnhancedSecureStorage::clearLinkedEmailFromSettings() {
  std::optional<Json> settings = co_await getSettings();
  if (!settings) co_return;
  (*settings)["linkedEmail"] = nullptr;
  (*settings)["isEmailVerified"] = false;
  co_await saveSettings(std::move(*settings));
}

QCoro::Task<void> EnhancedSecureStorage::markMigrationCompleted() {
  const std::shared_ptr<KeyValueBackend> store = backend();
  // A direct write with no retry; a store error propagates to the caller, unlike setString.
  co_await store->write(keys::kMigrationCompleted, QStringLiteral("true"));
}

QCoro::Task<bool> EnhancedSecureStorage::isMigrationCompleted() {
  const std::shared_ptr<KeyValueBackend> store = backend();
  try {
    // One plain read without retries; only the exact text "true" counts, and any error reads as
    // false.
    const std::optional<QString> value = co_await store->read(keys::kMigrationCompleted);
    co_return value == QStringLiteral("true");
  } catch (...) {}
  co_return false;
}

namespace {
// Once the record has gone its mark has done its work; one left behind only
// names a record that is no longer there.
QCoro::Task<void> removeWalMark(std::shared_ptr<KeyValueBackend> store) {
  try {
    // Errors are swallowed: a leftover mark is harmless.
    co_await store->remove(keys::kWalReplayed);
  } catch (...) {}
}
} // namespace

QCoro::Task<void> EnhancedSecureStorage::checkAndRecoverWal() {
  const std::shared_ptr<KeyValueBackend> store = backend();
  try {
    const std::optional<QString> text = co_await store->read(keys::kWalPending);
    // No record pending: nothing to recover.
    if (!text) co_return;
    const std::optional<WalRecord::Plan> plan = WalRecord::plan(*text);
    // A record that does not parse is thrown into the cleanup below, so it is removed rather than
    // kept.
    if (!plan) throw StateError(QStringLiteral("malformed write-ahead record"));
    // A plan without replay is discarded unapplied.
    if (plan->replay) {
      // Replayed at most once: the mark goes in first, so a record whose
      // removal fails is never replayed over what was written after it.
      const QString mark = QString::fromLatin1(QCryptographicHash::hash(text->toUtf8(), QCryptographicHash::Sha256).toHex());
      // An equal mark means this very record was taken up on an earlier start: its operations are
      // skipped and only the removal runs.
      if (co_await store->read(keys::kWalReplayed) != mark) {
        co_await store->write(keys::kWalReplayed, mark);
        // Applied in record order: an operation with a value writes it, one without removes the
        // key.
        for (const WalRecord::Operation &op : plan->operations) {
          if (op.value) co_await store->write(op.key, *op.value);
          else co_await store->remove(op.key);
        }
      }
    }
    // The record goes before its mark; errors removing the mark are ignored.
    co_await store->remove(keys::kWalPending);
    co_await removeWalMark(store);
    co_return;
  } catch (...) {}
  // Whatever went wrong, the record must not be replayed on the next start.
  QString cleanupError;
  // Reached after any failure above, including one partway through the operations.
  try {
    co_await store->remove(keys::kWalPending);
    co_await removeWalMark(store);
    co_return;
  } catch (...) {
    cleanupError = currentError();
  }
  // Logged at debug level only; the record stays for the next recovery.
  qCDebug(lcStore).noquote() << QStringLiteral("secure_storage: WAL cleanup failed: ") + cleanupError;
}

} // namespace orvel
