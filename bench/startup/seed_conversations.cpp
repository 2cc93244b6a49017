// seed_conversations: fills the app's store as a user's later launch finds it
// (N conversations, default 1,000 of 20 messages; onboarding done, the
// consent question answered, an account session and installation id), or
// with --clear empties it, as on a first launch. It writes through the
// app's own store (the keyring, with large values sealed into files of the
// data folder), so run it on the keyring session and with the data folder
// (XDG_DATA_HOME or HOME) the app will use (run-startup-bench does).
//   seed_conversations [--clear] [--conversations N] [--messages M]
//                      [--session-uid UID --session-token TOKEN --session-backend ID]
// The session is the account's stored record (FirebaseAuth::kSessionKey);
// ID is "production" or "emulator:<host:port>", as the app names its backend.
#include "core/json.h"
#include "models/conversations_record.h"
#include "platform/firebase/firebase_auth.h"
#include "platform/keychain/file_backed_secret_store.h"
#include "providers/conversations_text.h"
#include "services/storage/enhanced_secure_storage.h"
#include "services/storage/storage_keys.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

using namespace orvel;

namespace {

template <class T> void wait(QCoro::Task<T> task) {
  bool done = false;
  [](QCoro::Task<T> t, bool &f) -> QCoro::Task<void> {
    co_await std::move(t);
    f = true;
  }(std::move(task), done);
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

ChatMessage messageOf(int c, int i, const DateTime &at) {
  ChatMessage m;
  m.content =
      QStringLiteral("Conversation %1, message %2: the quick brown fox jumps over the lazy dog, **twice**. ").arg(c).arg(i) +
      QString(300, QLatin1Char('x'));
  m.type = i % 2 ? MessageType::ai : MessageType::user;
  m.timestamp = at;
  return m;
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  const QCommandLineOption clear(QStringLiteral("clear"), QStringLiteral("Remove every stored key."));
  const QCommandLineOption count(QStringLiteral("conversations"), QStringLiteral("How many."), QStringLiteral("n"),
                                 QStringLiteral("1000"));
  const QCommandLineOption messages(QStringLiteral("messages"), QStringLiteral("Messages each."), QStringLiteral("m"),
                                    QStringLiteral("20"));
  const QCommandLineOption uid(QStringLiteral("session-uid"), QStringLiteral("Stored account's uid."), QStringLiteral("uid"));
  const QCommandLineOption token(QStringLiteral("session-token"), QStringLiteral("Its refresh token."), QStringLiteral("token"));
  const QCommandLineOption backendId(QStringLiteral("session-backend"), QStringLiteral("Its backend."), QStringLiteral("id"),
                                     QStringLiteral("production"));
  parser.addOptions({clear, count, messages, uid, token, backendId});
  parser.process(app);

  std::shared_ptr<KeyValueBackend> backend = FileBackedSecretStore::overSecretService();
  EnhancedSecureStorage::setBackend(backend);
  if (parser.isSet(clear)) {
    wait(backend->removeAll());
    std::printf("seed_conversations: store emptied\n");
    EnhancedSecureStorage::setBackend(nullptr);
    backend.reset();
    return 0;
  }
  const int n = parser.value(count).toInt();
  const int m = parser.value(messages).toInt();
  QList<Conversation> list;
  const DateTime now = DateTime::now();
  for (int c = 0; c < n; ++c) {
    QList<ChatMessage> ms;
    const DateTime at = now.addMicros(-static_cast<qint64>(c) * 3600LL * 1000 * 1000);
    for (int i = 0; i < m; ++i) ms.push_back(messageOf(c, i, at.addMicros(i * 1000LL * 1000)));
    list.push_back(Conversation::create(AIServiceType::claude, ms));
  }
  const std::string text = ConversationsText::encode({{AIServiceType::claude, list}});
  wait(EnhancedSecureStorage::setString(QString::fromLatin1(storage_keys::kAllConversations), QString::fromStdString(text)));
  const std::pair<const char *, QString> others[] = {
      {storage_keys::kSettingsData, QStringLiteral("{}")},
      {storage_keys::kVideoSettings, QStringLiteral("{}")},
      {storage_keys::kSelectedServiceName, AIService::getAllServices().front().name()},
      {storage_keys::kCurrentConversationId, QStringLiteral("none")},
      {storage_keys::kLegacyConversations, QStringLiteral("{}")},
      {storage_keys::kMigrationCompleted, QStringLiteral("true")},
  };
  for (const auto &[key, value] : others) wait(EnhancedSecureStorage::setString(QString::fromLatin1(key), value));
  // What the earlier launches left: onboarding done, the consent question
  // answered (no), the catalogue's first fetch asked for, the installation.
  const std::pair<QString, QString> earlier[] = {
      {QString::fromLatin1(storage_keys::kOnboardingComplete), QStringLiteral("true")},
      {QString::fromLatin1(storage_keys::kConsentDialogShown), QStringLiteral("true")},
      {QString::fromLatin1(storage_keys::kSentryConsent), QStringLiteral("false")},
      {QString::fromLatin1(storage_keys::kRemoteModelFirstLaunchDone), QStringLiteral("true")},
      {QString::fromLatin1(storage_keys::kAuthPrefix) + QLatin1String(storage_keys::kDeviceId),
       QStringLiteral("00000000-0000-4000-8000-000000000001")},
  };
  for (const auto &[key, value] : earlier) wait(EnhancedSecureStorage::setString(key, value));
  if (parser.isSet(uid)) {
    Json session = Json::object();
    session["uid"] = parser.value(uid).toStdString();
    session["isAnonymous"] = true;
    session["refreshToken"] = parser.value(token).toStdString();
    session["backend"] = parser.value(backendId).toStdString();
    wait(EnhancedSecureStorage::setString(QString::fromLatin1(FirebaseAuth::kSessionKey), toJsonQString(session)));
  }
  std::printf("seed_conversations: %d conversations of %d messages stored (%.1f MB)\n", n, m, text.size() / 1e6);
  std::fflush(stdout);
  // The store's backend is process-wide: let it go while the application
  // object, which its D-Bus calls need, still exists.
  EnhancedSecureStorage::setBackend(nullptr);
  backend.reset();
  QCoreApplication::processEvents();
  return 0;
}
