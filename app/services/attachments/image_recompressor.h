#pragma once
// Shrinks an image to at most 2048 pixels on its longest side and encodes it
// as JPEG (quality 75 unless told). Blocking: callers run it on a worker
// thread.
#include <QByteArray>
#include <QSize>

#include <optional>

class QIODevice;

namespace orvel {

class ImageRecompressor {
public:
  static constexpr int kMaxSide = 2048;
  static constexpr int kJpegQuality = 75;

  // The JPEG bytes, or none when the data does not decode or the result
  // cannot be scaled or encoded (the caller then keeps what it had).
  static std::optional<QByteArray> reencode(const QByteArray &bytes, int quality = kJpegQuality);
  // The same, decoding straight from a device, so a big file is never
  // held in memory whole; only its decoded (bounded) pixels are.
  static std::optional<QByteArray> reencode(QIODevice *device, int quality = kJpegQuality);

  // w × h when neither side exceeds 2048; otherwise the longest side becomes
  // 2048 and the other keeps the ratio, rounded half away from zero.
  static QSize targetSize(QSize size);
};

} // namespace orvel
