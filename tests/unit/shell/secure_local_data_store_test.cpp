// "Delete Everything": the store and the generated media, in the app's data
// folder and where earlier versions kept them, and nothing beside them.
#include "models/media_folders.h"
#include "platform/keychain/in_memory_backend.h"
#include "services/storage/enhanced_secure_storage.h"
#include "shell/secure_local_data_store.h"
#include "support/async_helpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;

namespace {

// Creates the parent folders and a one-byte file, and returns the path so the test can check it
// later.
QString makeFile(const QString &path) {
  EXPECT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("x");
  return path;
}

} // namespace

// Builds a temporary home containing media folders under both data and Documents, unrelated files
// beside them, a file outside both, and a link named like a media folder that points outside.
// Clearing must remove the store's key, the media files and the link, and must leave everything
// else.
TEST(SecureLocalDataStore, ClearingDeletesTheStoreAndTheMediaFoldersInBothPlaces) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  auto backend = std::make_shared<InMemoryBackend>();
  EnhancedSecureStorage::setBackend(backend);
  backend->put(QStringLiteral("conv_all"), QStringLiteral("{}"));
  const QString data = home.filePath("data");
  const QString documents = home.filePath("Documents");
  const QString fresh = makeFile(data + "/gptimage_images/new.png");
  const QString old = makeFile(documents + "/fal_sora2_videos/old.mp4");
  const QString edit = makeFile(documents + "/kontext_edits/e.jpg");
  const QString own = makeFile(documents + "/letter.txt");
  const QString other = makeFile(documents + "/holiday/photo.jpg");
  const QString outside = makeFile(home.filePath("elsewhere/keep.png"));
  // The link's target holds keep.png, which must survive, so the link is removed without being
  // followed.
  ASSERT_TRUE(QFile::link(home.filePath("elsewhere"), documents + "/gptimage_edits"));

  SecureLocalDataStore store(media_folders::foldersIn({data, documents}));
  auto cleared = probe(store.clearAll());
  // value_or(false) counts a missing result as a failed clear.
  ASSERT_TRUE(waitUntil([&] { return cleared->done; }, 20000));
  EXPECT_TRUE(cleared->value.value_or(false));
  EXPECT_FALSE(backend->value(QStringLiteral("conv_all")));
  for (const QString &gone : {fresh, old, edit}) EXPECT_FALSE(QFile::exists(gone)) << gone.toStdString();
  EXPECT_FALSE(QDir(data + "/gptimage_images").exists());
  EXPECT_FALSE(QFileInfo(documents + "/gptimage_edits").isSymLink()) << "the link goes";
  for (const QString &kept : {own, other, outside}) EXPECT_TRUE(QFile::exists(kept)) << "not ours: " << kept.toStdString();
  // Uninstalls the backend so that later tests do not inherit this one.
  EnhancedSecureStorage::setBackend(nullptr);
}
