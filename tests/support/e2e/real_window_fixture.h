#pragma once
// What every real-window test sets up: the Auth emulator and a keyring
// session of its own (skipped without either), the store the app opens
// emptied, a real orvel-proxy in front of a loopback fake of Claude's API,
// a home folder of the test's own, and the proxy's and the app's logs shown
// when the test fails. The app runs in WindowRun (window_run.h).
#include "models/conversation.h"
#include "platform/keychain/key_value_backend.h"
#include "support/e2e/proxy_process.h"
#include "support/e2e/window_run.h"
#include "support/fake_http_server.h"

#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace orvel::test {

class RealWindowFixture : public ::testing::Test {
protected:
  // anthropicKey: the key the proxy holds (the fake upstream sees it);
  // shotFolder: where below the screenshot folder this test's shots go.
  explicit RealWindowFixture(QString anthropicKey, QString shotFolder = QString(), bool signInFirst = true);

  void SetUp() override;
  void TearDown() override;

  // The store the app opens, as this test reads it: by default the
  // keyring's items under the app's own name.
  virtual std::shared_ptr<KeyValueBackend> openStore();

  // The proxy's: the local environment with Claude's key and the fake
  // upstream behind it; a test that needs another provider adds its own.
  virtual QProcessEnvironment proxyEnvironment() const;
  // The app's: this machine's without any provider key, the proxy's
  // address, and HOME and XDG_CONFIG_HOME inside `home`.
  QProcessEnvironment appEnvironment() const;

  void keepLog(WindowRun &run) { appLogs << run.log(); }

  // What the app stored: every conversation of that model.
  QList<Conversation> storedConversations(const QString &typeKey);

  QString emulatorHost;
  QString shots;
  QTemporaryDir home;
  std::shared_ptr<KeyValueBackend> backend;
  FakeHttpServer upstream;
  std::unique_ptr<ProxyProcess> proxy;
  QStringList appLogs;

private:
  // The account the app's start-up makes on a first start (an anonymous
  // user at the emulator), stored where the app reads its session. The
  // emulator wants some API key; its ID tokens last an hour, so the app
  // never needs to refresh one here.
  void signIn();

  QString _anthropicKey;
  QString _shotFolder;
  bool _signInFirst;
};

} // namespace orvel::test
