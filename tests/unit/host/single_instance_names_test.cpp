// Where the one-instance lock and socket live: in the data folder itself,
// so a launch names the same lock whatever its runtime folder is.
#include "single_instance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utility>

namespace orvel {
namespace {

TEST(SingleInstanceNames, OnePairInsideTheDataFolder) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QDir dir(root.path());
  ASSERT_TRUE(dir.mkpath("data/one") && dir.mkpath("data/two"));
  ASSERT_TRUE(QFile::link(dir.filePath("data/one"), dir.filePath("linked")));

  const auto one = SingleInstance::namesFor(dir.filePath("data/one"));
  EXPECT_EQ(one.lockFile, dir.filePath("data/one/ai.orvel.app.lock"));
  EXPECT_EQ(one.socket, dir.filePath("data/one/ai.orvel.app.socket"));

  // Every spelling of one folder is one lock: a second holder is refused.
  QLockFile held(one.lockFile);
  ASSERT_TRUE(held.tryLock(0));
  struct Case {
    const char *name;
    QString dataFolder;
    bool same;
  };
  for (const Case &c :
       {Case{"a trailing slash", dir.filePath("data/one/"), true}, Case{"a dot-dot path", dir.filePath("data/two/../one"), true},
        Case{"a link to it", dir.filePath("linked"), true}, Case{"another folder", dir.filePath("data/two"), false}}) {
    SCOPED_TRACE(c.name);
    QLockFile other(SingleInstance::namesFor(c.dataFolder).lockFile);
    EXPECT_EQ(other.tryLock(0), !c.same);
  }
}

// The process's own names follow the data folder only: a data folder App
// has not created yet is made first, and the runtime folder plays no part.
TEST(SingleInstanceNames, ThisUsersNamesFollowTheDataFolderNotTheRuntimeFolder) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QDir dir(root.path());
  ASSERT_TRUE(dir.mkpath("data") && dir.mkpath("run"));
  const QByteArray savedData = qgetenv("XDG_DATA_HOME");
  const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("data/fresh")));

  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.filePath("run")));
  const auto first = SingleInstance::forThisUser();
  EXPECT_TRUE(QFileInfo(dir.filePath("data/fresh")).isDir());
  qunsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(SingleInstance::forThisUser().lockFile, first.lockFile);
  EXPECT_EQ(SingleInstance::namesFor(dir.filePath("data/fresh")).lockFile, first.lockFile);

  for (const auto &[name, value] : {std::pair{"XDG_DATA_HOME", savedData}, std::pair{"XDG_RUNTIME_DIR", savedRuntime}}) {
    if (value.isEmpty()) qunsetenv(name);
    else qputenv(name, value);
  }
}

} // namespace
} // namespace orvel
