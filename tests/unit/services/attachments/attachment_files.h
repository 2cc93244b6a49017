#pragma once
// Pictures, PDFs and files made at test time.
#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QString>

namespace orvel::test {

// Random pixels in the first noisyRows rows, a flat grey below them: the
// share of noise sets how big the compressed file gets.
inline QImage noiseImage(int width, int height, QImage::Format format, int noisyRows = -1, quint32 seed = 7) {
  QImage image(width, height, format);
  image.fill(QColor(128, 128, 128));
  QRandomGenerator random(seed);
  const int rows = noisyRows < 0 ? height : std::min(noisyRows, height);
  for (int y = 0; y < rows; ++y) {
    auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
    const qsizetype words = image.bytesPerLine() / 4;
    const quint32 opaque = format == QImage::Format_RGB32 ? 0xff000000u : 0u;
    for (qsizetype x = 0; x < words; ++x) line[x] = random.generate() | opaque;
  }
  return image;
}

inline QByteArray encode(const QImage &image, const char *format, int quality = -1) {
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  writer.setQuality(quality);
  if (!writer.write(image)) return {};
  return out;
}

inline QByteArray randomBytes(qsizetype size, quint32 seed = 3) {
  QByteArray out((size + 3) / 4 * 4, Qt::Uninitialized);
  QRandomGenerator random(seed);
  random.fillRange(reinterpret_cast<quint32 *>(out.data()), out.size() / 4);
  out.truncate(size);
  return out;
}

inline bool writeFile(const QString &path, const QByteArray &bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A PDF of pages of the given size in points, each with a black square at
// its top left and nothing else painted.
inline QByteArray makePdf(int pages, QSizeF points) {
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  QPdfWriter writer(&buffer);
  writer.setResolution(72);
  writer.setPageSize(QPageSize(points, QPageSize::Point, QString(), QPageSize::ExactMatch));
  writer.setPageMargins(QMarginsF(0, 0, 0, 0));
  QPainter painter(&writer);
  for (int i = 0; i < pages; ++i) {
    if (i > 0) writer.newPage();
    painter.fillRect(QRect(0, 0, 20, 20), Qt::black);
  }
  painter.end();
  return out;
}

} // namespace orvel::test
