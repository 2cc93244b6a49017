#pragma once
// The folder of the store's sealed large values: one file per stored large
// value, named after a hash of its key and a random part, readable by the
// user only. A new value goes to a new file (written to a temporary name,
// flushed, renamed, the folder flushed), so until the keyring points at it
// the old file stays whole: a crash at any moment leaves the old value or the
// new one readable.
//
// Every call blocks on the file system: run it off the event loop. It uses
// nothing but its arguments and the folder path, so it is safe on any thread.
// Failures throw KeychainException naming the file, never its content.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace orvel {

class ValueFileFolder {
public:
  explicit ValueFileFolder(QString path);

  // Under the user's XDG data directory.
  static QString defaultPath();

  const QString &path() const { return _path; }

  // Writes data to a new file of key and answers its name. The folder is
  // created (mode 0700) when missing; the file has mode 0600.
  QString store(const QString &key, const QByteArray &data) const;
  // The content of a file of key; throws when it is missing, no regular
  // file, or unreadable.
  QByteArray load(const QString &fileName) const;
  // Whether nothing readable can ever be under the name: nothing there, or
  // something other than a regular file (a directory in its place). False
  // when it is a file, and when it cannot be looked at now.
  bool isGoneForGood(const QString &fileName) const;
  // Makes the file one of key's under a new name, which it answers; empty
  // when there is no such file.
  QString adopt(const QString &fileName, const QString &key) const;
  // Removes every file of key (temporary leftovers included) except those
  // named in keep.
  void removeFilesOf(const QString &key, const QStringList &keep = {}) const;
  // Removes every file of every key.
  void removeAll() const;
  // Whether any key's sealed file is in the folder (a missing folder holds
  // none); throws when the folder cannot be listed.
  bool holdsSealedFiles() const;

  // Whether fileName is a well-formed name of one of key's files.
  static bool isFileOf(const QString &key, const QString &fileName);

private:
  void ensureFolder() const;
  void removeMatching(const QString &prefix, const QStringList &keep) const;

  QString _path;
};

} // namespace orvel
