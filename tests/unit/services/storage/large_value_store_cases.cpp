// Cases that hold over every backend under the store; each test executable
// that compiles this file defines the fixture's backends.
#include "large_value_store_fixture.h"
#include "platform/keychain/keychain_exception.h"
#include "platform/keychain/value_file_folder.h"
#include "services/storage/enhanced_secure_storage.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace orvel;
using namespace orvel::test;

namespace {
const QChar kMarker(0x0001);

void flipByte(const QString &path, qint64 at) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.seek(at));
  char c = 0;
  ASSERT_TRUE(f.getChar(&c));
  ASSERT_TRUE(f.seek(at));
  ASSERT_TRUE(f.putChar(static_cast<char>(c ^ 0x01)));
}

// While it lives, no file of the process may grow past bytes, as on a full
// disk: a write past it fails (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) : _handler(std::signal(SIGXFSZ, SIG_IGN)) {
    _held = ::getrlimit(RLIMIT_FSIZE, &_old) == 0;
    rlimit limited = _old;
    limited.rlim_cur = bytes;
    _held = _held && ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~FileSizeLimit() {
    if (_held) ::setrlimit(RLIMIT_FSIZE, &_old);
    std::signal(SIGXFSZ, _handler);
  }
  FileSizeLimit(const FileSizeLimit &) = delete;
  FileSizeLimit &operator=(const FileSizeLimit &) = delete;
  bool held() const { return _held; }

private:
  rlimit _old{};
  bool _held = false;
  void (*_handler)(int);
};

mode_t modeOf(const QString &path) {
  struct stat st {};
  EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
  return st.st_mode & 07777;
}
} // namespace

TEST_F(LargeValueStoreTest, ValuesUpToTheThresholdStayInTheKeyringLargerOnesGoToAFile) {
  struct Case {
    const char *what;
    QString value;
    bool inFile;
  };
  const QString e = QStringLiteral("é"); // two UTF-8 bytes in one UTF-16 unit
  QString mixed;
  while (mixed.size() < (3 << 20)) mixed += QString::fromUtf8("Grüße 🙂 — ") + QChar(0);
  const std::vector<Case> cases{
      {"at the threshold", text(threshold()), false},
      {"one byte over", text(threshold() + 1), true},
      {"two-byte characters, at the threshold", text(threshold() - 2) + e, false},
      {"two-byte characters, one byte over", text(threshold() - 1) + e, true},
      {"empty", QString(), false},
      {"megabytes of text of all widths", mixed, true},
  };
  bool replacedInFile = false;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    await(store->write("conv_all", c.value));
    const std::optional<QString> raw = await(items->read("conv_all"));
    ASSERT_TRUE(raw);
    EXPECT_EQ(*raw == c.value, !c.inFile);
    // The replaced value's file stays until the next write.
    EXPECT_EQ(files().size(), (c.inFile ? 1 : 0) + (replacedInFile ? 1 : 0));
    replacedInFile = c.inFile;
    EXPECT_EQ(await(store->read("conv_all")), c.value);
    // A new instance, as after a restart, reads it back.
    EXPECT_EQ(await(newStore()->read("conv_all")), c.value);
  }
}

TEST_F(LargeValueStoreTest, AValueMovesToAFileWhenItGrowsAndBackWhenItShrinks) {
  // Stored whole in the keyring by earlier versions: read as it is.
  const QString old = text(threshold() * 3, 'o');
  await(items->write("conv_all", old));
  EXPECT_EQ(await(store->read("conv_all")), old);
  EXPECT_TRUE(files().isEmpty());

  const QString first = text(threshold() * 2, 'f');
  await(store->write("conv_all", first));
  ASSERT_EQ(files().size(), 1);
  const QString firstFile = files().front();
  const std::optional<QString> record = await(items->read("conv_all"));
  ASSERT_TRUE(record);
  EXPECT_LT(record->size(), 300) << "the keyring keeps a small record";
  EXPECT_FALSE(record->contains(QStringLiteral("ffff")));

  const QString second = text(threshold() * 2, 's');
  await(store->write("conv_all", second));
  ASSERT_EQ(files().size(), 2) << "the replaced file stays until a later write";
  EXPECT_TRUE(files().contains(firstFile));
  const QString secondFile = files().value(files().front() == firstFile ? 1 : 0);
  EXPECT_EQ(await(store->read("conv_all")), second);

  await(store->write("conv_all", QStringLiteral("{\"small\":true}")));
  EXPECT_EQ(await(items->read("conv_all")), QStringLiteral("{\"small\":true}"));
  EXPECT_EQ(files(), QStringList{secondFile}) << "the file before the replaced one goes";
  EXPECT_EQ(await(newStore()->read("conv_all")), QStringLiteral("{\"small\":true}"));
  await(store->write("conv_all", QStringLiteral("{\"small\":false}")));
  EXPECT_TRUE(files().isEmpty());
}

// The keyring daemon flushes its file but not its folder: after a power cut
// its item may name the file it named before the last write. That file is
// still there, whether the write replaced it with another file or with a
// small value, from this store or from one started later; the write after
// makes the replaced reference durable, and only then does its file go.
TEST_F(LargeValueStoreTest, APowerCutThatUndoesTheKeyringsLastChangeLeavesTheOldValueReadable) {
  struct Case {
    const char *what;
    bool restarted;  // the replacing write comes from a new store, which never read the key
    bool smallAfter; // the value is replaced by a small one
  };
  const Case cases[] = {
      {"a large value replaced by another", false, false},
      {"a large value replaced by a small one", false, true},
      {"a large value replaced after a restart", true, false},
      {"a large value replaced by a small one after a restart", true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    await(store->removeAll());
    const QString first = text(threshold() * 2, 'f');
    await(store->write("conv_all", first));
    const std::optional<QString> firstRecord = await(items->read("conv_all"));
    ASSERT_TRUE(firstRecord);
    const std::shared_ptr<FileBackedSecretStore> writer = c.restarted ? newStore() : store;
    const QString second = c.smallAfter ? QStringLiteral("small") : text(threshold() * 2, 's');
    await(writer->write("conv_all", second));
    const std::optional<QString> secondRecord = await(items->read("conv_all"));

    // The cut: the keyring comes back naming the first value's file.
    await(items->write("conv_all", *firstRecord));
    EXPECT_EQ(await(newStore()->read("conv_all")), first);

    // A later write has made the second reference durable: the first file may go.
    await(items->write("conv_all", *secondRecord));
    const QString third = text(threshold() * 2, 't');
    await(writer->write("conv_all", third));
    EXPECT_EQ(files().size(), c.smallAfter ? 1 : 2);
    await(items->write("conv_all", *secondRecord));
    EXPECT_EQ(await(newStore()->read("conv_all")), second);
  }
}

TEST_F(LargeValueStoreTest, ValuesThatLookLikeTheStoresOwnRecordsRoundTrip) {
  await(store->write("conv_all", text(threshold() + 10)));
  const std::optional<QString> record = await(items->read("conv_all"));
  ASSERT_TRUE(record && record->startsWith(kMarker));
  const std::vector<QString> values{
      *record,
      QString(kMarker),
      QString(kMarker) + kMarker + QStringLiteral("x"),
      QString(kMarker) + QStringLiteral("sealed-file:{}"),
      *record + text(threshold()), // the same, large
  };
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(i);
    await(store->write("settings_data", values[i]));
    EXPECT_EQ(await(store->read("settings_data")), values[i]);
    EXPECT_EQ(await(newStore()->read("settings_data")), values[i]);
  }
  EXPECT_EQ(await(store->read("conv_all")), text(threshold() + 10));
}

TEST_F(LargeValueStoreTest, ADamagedOrMissingLargeValueReadsAsAFailureNeverAsAbsent) {
  struct Case {
    const char *what;
    std::function<void(const QString &file)> damage;
  };
  const std::vector<Case> cases{
      {"one byte of the ciphertext changed", [](const QString &f) { flipByte(f, QFileInfo(f).size() / 2); }},
      {"one byte of the header changed", [](const QString &f) { flipByte(f, 0); }},
      {"the nonce changed", [](const QString &f) { flipByte(f, 9); }},
      {"the tag changed", [](const QString &f) { flipByte(f, QFileInfo(f).size() - 1); }},
      {"cut short by one byte", [](const QString &f) { QFile(f).resize(QFileInfo(f).size() - 1); }},
      {"cut to nothing", [](const QString &f) { QFile(f).resize(0); }},
      {"removed", [](const QString &f) { QFile::remove(f); }},
      {"replaced by a directory",
       [](const QString &f) {
         QFile::remove(f);
         QDir().mkdir(f);
       }},
      {"replaced by the file of another key",
       [this](const QString &f) {
         await(store->write("other", text(threshold() + 1)));
         const QStringList all = files();
         for (const QString &name : all)
           if (filePath(name) != f) {
             QFile::remove(f);
             QFile::copy(filePath(name), f);
           }
       }},
  };
  EnhancedSecureStorage::setBackend(store);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const QString value = text(threshold() * 2);
    await(store->write("conv_all", value));
    ASSERT_EQ(files().size(), 1);
    c.damage(filePath(files().front()));
    EXPECT_TRUE(errorIs<KeychainException>(failureOf(store->read("conv_all"))));
    const ReadResult<QString> checked = await(EnhancedSecureStorage::getStringChecked("conv_all"));
    EXPECT_TRUE(checked.isFailed());
    EXPECT_TRUE(checked.lasting) << "no retry mends it";
    EXPECT_TRUE(checked.error.contains(QStringLiteral("conv_all")));
    EXPECT_FALSE(checked.error.contains(QStringLiteral("aaaa")));
    // Kept aside, what is left of it moves out of the key's way.
    await(store->keepAside("conv_all", "conv_all_aside"));
    await(store->write("conv_all", value));
    EXPECT_EQ(await(newStore()->read("conv_all")), value) << "a new value stores and reads";
    await(store->remove("other"));
    await(store->remove("conv_all"));
    await(store->remove("conv_all_aside"));
    QDir(folder()).removeRecursively();
  }
  EnhancedSecureStorage::setBackend(nullptr);
}

TEST_F(LargeValueStoreTest, AMissingDataKeyFailsReadsAndLargeWritesUntilNoSealedFileIsLeft) {
  const QString old = text(threshold() * 2);
  await(store->write("conv_all", old));
  await(dataKeys->removeAll());
  EXPECT_TRUE(errorIs<KeychainException>(failureOf(newStore()->read("conv_all"))));
  // Small values never needed it.
  await(store->write("flag", "true"));
  EXPECT_EQ(await(store->read("flag")), QStringLiteral("true"));
  // A new key would leave the sealed file unreadable for good (and the
  // write would delete it): large writes fail while one is left.
  EXPECT_TRUE(errorIs<KeychainException>(failureOf(store->write("other", text(threshold() * 2, 'n')))));
  EXPECT_TRUE(errorIs<KeychainException>(failureOf(store->write("conv_all", text(threshold() * 2, 'n')))));
  EXPECT_EQ(await(dataKeys->read(FileBackedSecretStore::kDataKeyName)), std::nullopt);
  EXPECT_EQ(files().size(), 1) << "the sealed file stays";
  // Once no sealed file is left, a new key serves later writes.
  await(store->remove("conv_all"));
  await(store->write("other", text(threshold() * 2, 'n')));
  EXPECT_EQ(await(newStore()->read("other")), text(threshold() * 2, 'n'));
  await(store->write("conv_all", text(threshold() * 2, 'm')));
  EXPECT_EQ(await(newStore()->read("conv_all")), text(threshold() * 2, 'm'));
}

// A value that no longer reads keeps what is left of it under a key of its
// own: the reference as it was, and its file, which the key's next write
// and removal leave alone.
TEST_F(LargeValueStoreTest, KeepingADamagedValueAsideKeepsItsReferenceAndItsFile) {
  await(store->write("conv_all", text(threshold() * 2)));
  ASSERT_EQ(files().size(), 1);
  const QString damaged = files().front();
  flipByte(filePath(damaged), QFileInfo(filePath(damaged)).size() / 2);
  const QByteArray bytes = [&] {
    QFile f(filePath(damaged));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }();
  await(store->keepAside("conv_all", "conv_all_aside"));
  ASSERT_EQ(files().size(), 1);
  const QString kept = files().front();
  EXPECT_NE(kept, damaged) << "the file is the aside key's now";
  QFile keptFile(filePath(kept));
  ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
  EXPECT_EQ(keptFile.readAll(), bytes) << "unchanged";
  EXPECT_TRUE(await(items->read("conv_all_aside"))) << "the reference is kept";
  EXPECT_TRUE(errorIs<KeychainException>(failureOf(store->read("conv_all_aside"))));

  await(store->write("conv_all", text(threshold() * 2, 'n')));
  await(store->remove("conv_all"));
  EXPECT_EQ(files(), QStringList{kept});
  EXPECT_TRUE(errorIs<KeychainException>(failureOf(store->keepAside("conv_all", "again")))) << "nothing to keep";
}

TEST_F(LargeValueStoreTest, RemovingKeysAndClearingTheStoreLeaveNoFile) {
  for (const char *key : {"cache_remote_model_cache", "cache_claude_models_cache", "conv_all"})
    await(store->write(key, text(threshold() + 100)));
  await(store->write("cache_small", "[]"));
  ASSERT_EQ(files().size(), 3);

  // Deleting every key of a prefix, one by one.
  for (const char *key : {"cache_remote_model_cache", "cache_claude_models_cache", "cache_small"}) await(store->remove(key));
  EXPECT_EQ(files().size(), 1);
  EXPECT_EQ(await(store->read("cache_remote_model_cache")), std::nullopt);
  EXPECT_EQ(await(store->read("conv_all")), text(threshold() + 100));
  await(store->remove("cache_small")); // absent: no error

  await(store->removeAll());
  EXPECT_TRUE(files().isEmpty());
  EXPECT_EQ(await(items->read("conv_all")), std::nullopt);
  EXPECT_EQ(await(dataKeys->read(FileBackedSecretStore::kDataKeyName)), std::nullopt) << "the data key goes too";
  // The store works on after it.
  await(store->write("conv_all", text(threshold() + 1)));
  EXPECT_EQ(await(newStore()->read("conv_all")), text(threshold() + 1));
}

TEST_F(LargeValueStoreTest, FilesAreTheUsersOnly) {
  QDir().mkpath(folder());
  QFile::setPermissions(folder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                      QFileDevice::ReadOther | QFileDevice::ExeOther);
  await(store->write("conv_all", text(threshold() + 1)));
  EXPECT_EQ(modeOf(folder()), 0700u);
  ASSERT_EQ(files().size(), 1);
  EXPECT_EQ(modeOf(filePath(files().front())), 0600u);
}

TEST_F(LargeValueStoreTest, WritesToOneKeyApplyInTheOrderIssued) {
  std::vector<std::shared_ptr<VoidProbe>> pending;
  QString last;
  for (int i = 0; i < 12; ++i) {
    last = i % 3 == 1 ? QStringLiteral("small %1").arg(i) : text(threshold() + 1 + i, char('a' + i));
    pending.push_back(probe(store->write("conv_all", last)));
    if (i == 5) pending.push_back(probe(store->remove("conv_all")));
  }
  // Issued last, so it sees the last write.
  const std::optional<QString> back = await(store->read("conv_all"));
  for (const auto &p : pending) EXPECT_TRUE(p->done && !p->error);
  EXPECT_EQ(back, last);
  EXPECT_EQ(files().size(), 1);
}

// The real folder on a file system with no room for a sealed file: the write
// fails with the file system's error, leaves no part of the new file, and
// the stored value reads on; once there is room again, writes take.
TEST_F(LargeValueStoreTest, AFullDiskFailsTheWriteAndKeepsTheStoredValue) {
  const QString old = text(threshold() * 2, 'o');
  await(store->write("conv_all", old));
  const QStringList before = files();
  const QString next = text(threshold() * 2, 'n');
  {
    // Room for a small file, none for a sealed value.
    FileSizeLimit full{rlim_t(threshold())};
    ASSERT_TRUE(full.held());
    try {
      ValueFileFolder(folder()).store(QStringLiteral("conv_all"), next.toUtf8());
      ADD_FAILURE() << "the folder stored a file past the room left";
    } catch (const KeychainException &e) {
      EXPECT_TRUE(e.message().contains(QStringLiteral("value file"))) << e.message().toStdString();
      EXPECT_FALSE(e.message().contains(QStringLiteral("nnnn")));
      EXPECT_EQ(e.cause(), QString::fromLocal8Bit(std::strerror(EFBIG))) << "why, in the system's words alone";
    }
    EXPECT_EQ(files(), before) << "no part of the new file is left";
    for (const char *key : {"conv_all", "cache_big"}) {
      SCOPED_TRACE(key);
      const std::exception_ptr failure = failureOf(store->write(key, next));
      EXPECT_TRUE(errorIs<KeychainException>(failure));
      try {
        if (failure) std::rethrow_exception(failure);
      } catch (const KeychainException &e) {
        EXPECT_EQ(e.cause(), QString::fromLocal8Bit(std::strerror(EFBIG))) << "kept through the store's worker";
      }
    }
    EXPECT_EQ(files(), before);
    EXPECT_EQ(await(store->read("conv_all")), old);
    EXPECT_EQ(await(newStore()->read("conv_all")), old);
    EXPECT_EQ(await(store->read("cache_big")), std::nullopt);
  }
  await(store->write("conv_all", next));
  EXPECT_EQ(await(newStore()->read("conv_all")), next);
}
