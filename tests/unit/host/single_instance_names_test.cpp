// Where the one-instance lock and socket live: one pair per data folder,
// however the folder is named, in the runtime folder.
#include "single_instance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utility>

namespace orvel {
namespace {

TEST(SingleInstanceNames, OnePairPerDataFolderInTheRuntimeFolder) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QDir dir(root.path());
  ASSERT_TRUE(dir.mkpath("data/one") && dir.mkpath("data/two") && dir.mkpath("run"));
  ASSERT_TRUE(QFile::link(dir.filePath("data/one"), dir.filePath("linked")));
  const QString run = dir.filePath("run");

  const auto one = SingleInstance::namesFor(run, dir.filePath("data/one"));
  EXPECT_TRUE(one.lockFile.startsWith(run + "/ai.orvel.app-")) << one.lockFile.toStdString();
  EXPECT_TRUE(one.lockFile.endsWith(".lock"));
  EXPECT_TRUE(one.socket.endsWith(".socket"));
  EXPECT_EQ(one.lockFile.chopped(5), one.socket.chopped(7));

  struct Case {
    const char *name;
    QString dataFolder;
    bool same;
  };
  for (const Case &c : {Case{"a trailing slash", dir.filePath("data/one/"), true},
                        Case{"a dot-dot path", dir.filePath("data/two/../one"), true},
                        Case{"a link to it", dir.filePath("linked"), true},
                        Case{"another folder", dir.filePath("data/two"), false}}) {
    SCOPED_TRACE(c.name);
    const auto names = SingleInstance::namesFor(run, c.dataFolder);
    EXPECT_EQ(names.lockFile == one.lockFile, c.same);
    EXPECT_EQ(names.socket == one.socket, c.same);
  }

  // Without a runtime folder they go into the data folder itself.
  EXPECT_TRUE(SingleInstance::namesFor(QString(), dir.filePath("data/one"))
                  .lockFile.startsWith(dir.filePath("data/one") + "/ai.orvel.app-"));
}

// The process's own names: a data folder App has not created yet is made
// first, so a launch before and one after it name the same lock.
TEST(SingleInstanceNames, ThisUsersDataFolderIsNamedTheSameBeforeAndAfterItExists) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QDir dir(root.path());
  ASSERT_TRUE(dir.mkpath("data") && dir.mkpath("run"));
  ASSERT_TRUE(QFile::setPermissions(dir.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  ASSERT_TRUE(QFile::link(dir.filePath("data"), dir.filePath("linked")));
  const QByteArray savedData = qgetenv("XDG_DATA_HOME");
  const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("linked/fresh")));
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.filePath("run")));

  const auto first = SingleInstance::forThisUser();
  EXPECT_TRUE(QFileInfo(dir.filePath("data/fresh")).isDir());
  EXPECT_EQ(SingleInstance::forThisUser().lockFile, first.lockFile);
  EXPECT_EQ(SingleInstance::namesFor(dir.filePath("run"), dir.filePath("data/fresh")).lockFile, first.lockFile);

  for (const auto &[name, value] : {std::pair{"XDG_DATA_HOME", savedData}, std::pair{"XDG_RUNTIME_DIR", savedRuntime}}) {
    if (value.isEmpty())
      qunsetenv(name);
    else
      qputenv(name, value);
  }
}

} // namespace
} // namespace orvel
