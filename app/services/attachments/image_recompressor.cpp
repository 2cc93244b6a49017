#include "services/attachments/image_recompressor.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

namespace orvel {
namespace {

// a × 2048 / b to the nearest integer, halves away from zero (all positive).
int scaledSide(qint64 a, qint64 b) { return int((2 * a * ImageRecompressor::kMaxSide + b) / (2 * b)); }

std::optional<QByteArray> encodeJpeg(QImage image, int quality) {
  // JPEG has no alpha: transparent areas become white, not black.
  if (image.hasAlphaChannel()) {
    QImage opaque(image.size(), QImage::Format_RGB32);
    opaque.fill(Qt::white);
    QPainter painter(&opaque);
    painter.drawImage(0, 0, image);
    painter.end();
    image = std::move(opaque);
  }
  QByteArray out;
  QBuffer buffer(&out);
  if (!buffer.open(QIODevice::WriteOnly)) return std::nullopt;
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(quality);
  if (!writer.write(image) || out.isEmpty()) return std::nullopt;
  return out;
}

} // namespace

QSize ImageRecompressor::targetSize(QSize size) {
  const int w = size.width();
  const int h = size.height();
  if (w <= kMaxSide && h <= kMaxSide) return size;
  if (h < w) return QSize(kMaxSide, scaledSide(h, w));
  return QSize(scaledSide(w, h), kMaxSide);
}

std::optional<QByteArray> ImageRecompressor::reencode(const QByteArray &bytes, int quality) {
  QByteArray data = bytes;
  QBuffer buffer(&data);
  if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
  return reencode(&buffer, quality);
}

std::optional<QByteArray> ImageRecompressor::reencode(QIODevice *device, int quality) {
  QImageReader reader(device);
  // Phones store orientation as a tag that the JPEG writer does not keep.
  reader.setAutoTransform(true);
  // Decoding at the target size lets the JPEG decoder skip most of the
  // work on big photos; formats that cannot are scaled after decoding.
  const QSize stored = reader.size();
  if (stored.isValid()) {
    const QSize target = targetSize(stored);
    if (target != stored) {
      if (target.isEmpty()) return std::nullopt;
      reader.setScaledSize(target);
    }
  }
  QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  const QSize target = targetSize(image.size());
  if (target != image.size()) {
    if (target.isEmpty()) return std::nullopt;
    image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (image.isNull()) return std::nullopt;
  }
  return encodeJpeg(std::move(image), quality);
}

} // namespace orvel
