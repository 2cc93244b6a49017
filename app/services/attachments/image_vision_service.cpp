#include "services/attachments/image_vision_service.h"

#include "services/attachments/image_recompressor.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace orvel {

ImageVisionService::ImageVisionService(std::shared_ptr<ImageFilePicker> picker) : _picker(std::move(picker)) {}

QCoro::Task<std::optional<PickedImageResult>> ImageVisionService::pickImageFromGallery() {
  // The coroutine holds its own reference to the picker and nothing of
  // this object, so the service may go away while a pick is open.
  return pickWith(_picker);
}

QCoro::Task<std::optional<PickedImageResult>> ImageVisionService::pickImageFromCamera() {
  co_return std::nullopt;
}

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
  std::optional<PickedImageResult> result =
      co_await QtConcurrent::run([chosen]() { return loadPickedImage(chosen); });
  co_return result;
}

std::optional<PickedImageResult> ImageVisionService::loadPickedImage(const QString &path) {
  try {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray bytes;
    bool reencoded = false;
    if (file.size() <= kMaxImageBytes) {
      // Bounded even if the file grew since it was measured.
      bytes = file.read(kMaxImageBytes + 1);
      if (bytes.isEmpty()) return std::nullopt;
    }
    if (bytes.isEmpty() || bytes.size() > kMaxImageBytes) {
      // Kept as it is this file could never be sent; only a re-encoding
      // from disk can bring it under the limit.
      bytes.clear();
      if (!file.seek(0)) return std::nullopt;
      auto jpeg = ImageRecompressor::reencode(&file);
      if (!jpeg) return std::nullopt;
      bytes = std::move(*jpeg);
      reencoded = true;
    } else if (bytes.size() > kReencodeAbove) {
      if (auto jpeg = ImageRecompressor::reencode(bytes)) {
        bytes = std::move(*jpeg);
        reencoded = true;
      }
    }
    if (bytes.size() > kMaxImageBytes) return std::nullopt;
    PickedImageResult result;
    result.base64Data = QString::fromLatin1(bytes.toBase64());
    result.mimeType = reencoded ? QStringLiteral("image/jpeg") : mimeTypeFor(path);
    result.fileName = QFileInfo(path).fileName();
    result.size = bytes.size();
    result.filePath = path;
    return result;
  } catch (...) {
    return std::nullopt;
  }
}

QString ImageVisionService::mimeTypeFor(const QString &path) {
  const QString lower = path.toLower();
  const qsizetype dot = lower.lastIndexOf(QLatin1Char('.'));
  const QString ext = dot < 0 ? QString() : lower.mid(dot + 1);
  if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg")) return QStringLiteral("image/jpeg");
  if (ext == QLatin1String("png")) return QStringLiteral("image/png");
  if (ext == QLatin1String("gif")) return QStringLiteral("image/gif");
  if (ext == QLatin1String("webp")) return QStringLiteral("image/webp");
  return QStringLiteral("image/jpeg");
}

} // namespace orvel
