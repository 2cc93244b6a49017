#include "services/attachments/image_vision_service.h"

#include "services/attachments/image_recompressor.h"

#include <QCoro/QCoroFuture>
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace orvel {

ImageVisionService::ImageVisionService(std::shared_ptr<ImageFilePicker> picker) : _picker(std::move(picker)) {}

QCoro::Task<std::optional<PickedImageResult>> ImageVisionService::pickImageFromGallery() {
  // The coroutine holds its own reference to the picker and nothing of
  // this object, so the service may go away while a pick is open.
  return pickWith(_picker);
}

QCoro::Task<std::optional<PickedImageResult>> ImageVisionService::pickImageFromCamera() { co_return std::nullopt; }

QCoro::Task<std::optional<PickedImageResult>> ImageVisionService::pickWith(std::shared_ptr<ImageFilePicker> picker) {
  if (!picker) co_return std::nullopt;
  std::optional<QString> path;
  try {
    path = co_await picker->pickImage(ImagePickOptions{});
  } catch (...) {
    co_return std::nullopt;
  }
  if (!path || path->isEmpty()) co_return std::nullopt;
  const QString chosen = *path;
  const Loaded loaded = co_await QtConcurrent::run([chosen]() { return loadPickedImage(chosen); });
  if (loaded.unreadable) throw UnreadableImageError(QStringLiteral("No readable picture in ") + QFileInfo(chosen).fileName());
  const std::optional<PickedImageResult> image = loaded.image;
  co_return image;
}

namespace {

// The whole picture decodes (its first frame, for an animation).
bool decodes(const QByteArray &bytes) {
  QByteArray data = bytes;
  QBuffer buffer(&data);
  if (!buffer.open(QIODevice::ReadOnly)) return false;
  QImageReader reader(&buffer);
  return !reader.read().isNull();
}

} // namespace

ImageVisionService::Loaded ImageVisionService::loadPickedImage(const QString &path) {
  Loaded unreadable;
  unreadable.unreadable = true;
  try {
    if (QFileInfo(path).isDir()) return unreadable;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return unreadable;
    // The codec names the format from the content, never from the name.
    QString mimeType;
    bool withinBounds = false;
    {
      QImageReader probe(&file);
      mimeType = mimeTypeOfFormat(probe.format());
      const QSize stored = probe.size();
      withinBounds = stored.isValid() && ImageRecompressor::targetSize(stored) == stored;
    }
    if (!file.seek(0)) return unreadable;
    QByteArray bytes;
    if (!mimeType.isEmpty() && withinBounds && file.size() <= kMaxImageBytes) {
      // Sent as it is, unless it is big: then as the service's JPEG.
      bytes = file.read(kMaxImageBytes + 1);
      if (bytes.isEmpty()) return unreadable;
      if (bytes.size() > kReencodeAbove) {
        auto jpeg = ImageRecompressor::reencode(bytes);
        if (!jpeg) return unreadable;
        bytes = std::move(*jpeg);
        mimeType = QStringLiteral("image/jpeg");
      } else if (!decodes(bytes)) {
        return unreadable;
      }
    } else {
      // Any other picture, too big a picture, or a file too big to send as
      // it is: decoded from disk (never held whole), scaled into the
      // picker's bounds and encoded as the picker does.
      auto jpeg = ImageRecompressor::reencode(&file, kPickerQuality);
      if (!jpeg) return unreadable;
      bytes = std::move(*jpeg);
      mimeType = QStringLiteral("image/jpeg");
      if (bytes.size() > kReencodeAbove) {
        if (auto smaller = ImageRecompressor::reencode(bytes)) bytes = std::move(*smaller);
      }
    }
    if (bytes.size() > kMaxImageBytes) return {};
    PickedImageResult result;
    result.base64Data = QString::fromLatin1(bytes.toBase64());
    result.mimeType = mimeType;
    result.fileName = QFileInfo(path).fileName();
    result.size = bytes.size();
    result.filePath = path;
    Loaded loaded;
    loaded.image = std::move(result);
    return loaded;
  } catch (...) {
    return {};
  }
}

QString ImageVisionService::mimeTypeOfFormat(const QByteArray &format) {
  const QByteArray lower = format.toLower();
  if (lower == "jpeg" || lower == "jpg") return QStringLiteral("image/jpeg");
  if (lower == "png") return QStringLiteral("image/png");
  if (lower == "gif") return QStringLiteral("image/gif");
  if (lower == "webp") return QStringLiteral("image/webp");
  return QString();
}

} // namespace orvel
