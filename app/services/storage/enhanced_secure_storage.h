#pragma once
// The one place the application keeps data between runs, over the
// process-wide secure key-value store. Failures of the store never reach
// callers as exceptions (except from markMigrationCompleted): setters answer
// false, reads answer none. Reads that find nothing retry after 50, 150 and
// 400 ms, since the platform store can answer empty just after a write;
// an absence the store knows to be final (an unlocked Secret Service
// collection that a successful search found nothing in) is not retried.
//
// Reads answer none both for an absent key and for a failed read; callers
// that must not overwrite stored data after a failed read use the *Checked
// reads, whose ReadResult says which it was.
#include "services/storage/write_failure.h"
#include "core/json.h"
#include "platform/keychain/key_value_backend.h"
#include "platform/kv/key_value_store.h"
#include "services/storage/read_result.h"

#include <memory>

namespace orvel {

// An instance is the KeyValueStore that lower layers are handed; it works
// on the process's installed backend like the static operations.
class EnhancedSecureStorage final : public KeyValueStore {
public:
  EnhancedSecureStorage() = default;

  QCoro::Task<ReadResult<QString>> readValue(QString key) override;
  QCoro::Task<bool> writeValue(QString key, QString value) override;
  QCoro::Task<bool> removeValue(QString key) override;

  // Installs the store for the whole process; nullptr restores the default
  // (the Secret Service, created on first use).
  static void setBackend(std::shared_ptr<KeyValueBackend> backend);
  static std::shared_ptr<KeyValueBackend> backend();

  // Typed operations.
  static QCoro::Task<bool> setString(QString key, QString value);
  // As setString; none when written, else why not.
  static QCoro::Task<std::optional<WriteFailure>> setStringChecked(QString key, QString value);
  static QCoro::Task<std::optional<QString>> getString(QString key);
  static QCoro::Task<bool> setBool(QString key, bool value);
  // The stored text lower-cased equals "true"; any other text is false.
  static QCoro::Task<std::optional<bool>> getBool(QString key);
  static QCoro::Task<bool> setInt(QString key, qint64 value);
  // Decimal text; a text that is no integer reads as none.
  static QCoro::Task<std::optional<qint64>> getInt(QString key);
  // Only JSON objects are stored; any other kind answers false unwritten.
  static QCoro::Task<bool> setJson(QString key, Json object);
  // Anything but a JSON object reads as none.
  static QCoro::Task<std::optional<Json>> getJson(QString key);
  static QCoro::Task<bool> remove(QString key);
  static QCoro::Task<bool> clearAll();

  // The same reads (retries and decoding included), telling a failed read
  // apart from an absent key. A stored value that does not decode (no JSON,
  // or the wrong kind) is Failed, never Absent.
  static QCoro::Task<ReadResult<QString>> getStringChecked(QString key);
  static QCoro::Task<ReadResult<bool>> getBoolChecked(QString key);
  static QCoro::Task<ReadResult<Json>> getJsonChecked(QString key);

  // Named operations.
  static QCoro::Task<bool> saveCache(QString name, QString value);
  static QCoro::Task<std::optional<QString>> getCache(QString name);
  static QCoro::Task<bool> saveAuthData(QString name, QString value);
  static QCoro::Task<std::optional<QString>> getAuthData(QString name);
  static QCoro::Task<bool> saveSettings(Json settings);
  static QCoro::Task<std::optional<Json>> getSettings();
  static QCoro::Task<bool> saveAllConversations(Json conversations);
  static QCoro::Task<std::optional<Json>> getAllConversations();
  static QCoro::Task<ReadResult<Json>> getAllConversationsChecked();
  static QCoro::Task<bool> setOnboardingComplete();
  // Absent (or unreadable) is false.
  static QCoro::Task<bool> isOnboardingComplete();
  // The same flag, with a failed read told apart from "never stored": a
  // returning user must not be taken for a new one because a read failed.
  // Only an absence the store knows to be final is Absent: empty answers
  // that may be misses, after the retries, are a failed read.
  static QCoro::Task<ReadResult<bool>> isOnboardingCompleteChecked();
  static QCoro::Task<bool> setConsentDialogShown();
  // None when never stored.
  static QCoro::Task<std::optional<bool>> getConsentDialogShown();
  // As isOnboardingCompleteChecked: only a known absence is Absent.
  static QCoro::Task<ReadResult<bool>> getConsentDialogShownChecked();
  static QCoro::Task<bool> setSentryConsent(bool consent);
  static QCoro::Task<std::optional<bool>> getSentryConsent();
  static QCoro::Task<std::optional<QString>> getLastSelectedModel();
  // Drops the linked e-mail from a stored settings record; any failure is
  // ignored and nothing is written when no record is stored.
  static QCoro::Task<void> clearLinkedEmailFromSettings();
  // Throws the store's exception when the write fails.
  static QCoro::Task<void> markMigrationCompleted();
  // One read without retries; false when absent or on failure.
  static QCoro::Task<bool> isMigrationCompleted();
  // Replays or discards a pending write-ahead record, then deletes it.
  // Never throws.
  static QCoro::Task<void> checkAndRecoverWal();
};

} // namespace orvel
