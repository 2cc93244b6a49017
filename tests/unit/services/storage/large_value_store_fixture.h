#pragma once
// The store with large values in sealed files, over backends that each test
// executable provides (in memory, or the real keyring daemon), with its
// folder in a temporary directory. Calls run on the real event loop: the
// file work runs on real threads.
#include "orvel_build_settings.h"
#include "platform/keychain/file_backed_secret_store.h"
#include "support/async_helpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include "support/required_component.h"

#include <memory>
#include <stdexcept>

namespace orvel::test {

class LargeValueStoreTest : public ::testing::Test {
protected:
  struct Backends {
    std::shared_ptr<KeyValueBackend> items;
    std::shared_ptr<KeyValueBackend> dataKeys;
  };
  // Defined by each test executable; an empty reason means usable.
  static QString unavailableReason();
  // Backends over the same items on every call (a restart sees the data).
  static Backends backends();

  void SetUp() override {
    const QString reason = unavailableReason();
    if (!reason.isEmpty()) ORVEL_SKIP_WITHOUT_COMPONENT() << reason.toStdString();
    ASSERT_TRUE(root.isValid());
    Backends b = backends();
    items = b.items;
    dataKeys = b.dataKeys;
    await(items->removeAll());
    await(dataKeys->removeAll());
    store = newStore();
  }
  void TearDown() override {
    if (!items) return;
    await(items->removeAll());
    await(dataKeys->removeAll());
  }

  // A new store over the same backends and folder, as after a restart.
  std::shared_ptr<FileBackedSecretStore> newStore() const {
    Backends b = backends();
    return std::make_shared<FileBackedSecretStore>(b.items, b.dataKeys, folder());
  }

  QString folder() const { return root.path() + QStringLiteral("/data/ai.orvel.app/secure-store"); }
  QStringList files() const { return QDir(folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
  QString filePath(const QString &name) const { return folder() + QLatin1Char('/') + name; }

  template <class T> static T await(QCoro::Task<T> task) {
    return awaitValue(std::move(task), 120000, "store call never finished");
  }
  // The call's failure, or an empty pointer when it succeeded.
  template <class T> static std::exception_ptr failureOf(QCoro::Task<T> task) {
    try {
      await(std::move(task));
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }

  static qint64 threshold() { return build::kStoreFileThreshold; }
  // ASCII text of exactly n bytes, distinct per seed.
  static QString text(qint64 n, char seed = 'a') {
    QString s(n, QLatin1Char(seed));
    for (qint64 i = 0; i < n; i += 4093) s[i] = QLatin1Char('0' + (i / 4093) % 10);
    return s;
  }

  QTemporaryDir root;
  std::shared_ptr<KeyValueBackend> items;
  std::shared_ptr<KeyValueBackend> dataKeys;
  std::shared_ptr<FileBackedSecretStore> store;
};

} // namespace orvel::test
