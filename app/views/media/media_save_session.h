#pragma once
// One save of a shown image or video: the offer for the save dialog, then
// the copy to the place the user chose, each ending in a notice.
#include <QStandardPaths>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>

namespace orvel {

class MediaAccessGuard;

class MediaSaveSession {
public:
  // kind: "success", "error" or "info"; for the page's notice bar.
  using Notify = std::function<void(const QString &text, const QString &kind, int durationMs)>;
  struct Texts {
    QString missingFile;       // "Image file not found"
    QString fallbackExtension; // "png"
    QString saved;             // "✓ Image saved"
    // Where the save dialog opens (Pictures, Videos); home when missing.
    QStandardPaths::StandardLocation folder = QStandardPaths::PicturesLocation;
  };

  explicit MediaSaveSession(Texts texts) : _texts(std::move(texts)) {}

  bool isSaving() const { return _isSaving; }
  // {suggestedName, allowedExtension, folder (a file: URL)} for the dialog,
  // or an empty map when the save ended here (one running already, or
  // failed with a notice).
  QVariantMap begin(const QString &path, const MediaAccessGuard &guard, const Notify &notify);
  void finish(const QUrl &chosen, const Notify &notify);
  void cancel();
  // The user's folder of that kind when it exists, else the home folder.
  static QString startFolder(QStandardPaths::StandardLocation location);

private:
  Texts _texts;
  bool _isSaving = false;
  QString _sourcePath;
  QString _extension;
};

} // namespace orvel
