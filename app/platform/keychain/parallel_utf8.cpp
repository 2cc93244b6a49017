/*
 * Both conversions make two passes over the same piece boundaries. First each piece's output
 * length is counted on the thread pool. Then the buffer is allocated once at the summed size, and
 * each piece is converted straight to its offset. Each converter reports whether it ended exactly
 * where its count said; if any did not, the whole text is converted again in one go.
 */
#include "platform/keychain/parallel_utf8.h"

#include "core/utf8_text.h"
#include "platform/keychain/large_buffer.h"

#include <QCoro/QCoroFuture>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstring>
#include <vector>

namespace orvel {

namespace {

constexpr qsizetype kMinPiece = 1 << 20;

// Piece boundaries over [0, size): about equal pieces, each moved forward
// while it would cut what must stay whole.
template <class Cuts> std::vector<qsizetype> boundaries(qsizetype size, Cuts cutsHere) {
  // Pieces hold at least 1 MiB of input, and there are at most as many as the ideal thread count.
  // For example, 5 Mi units on 8 cores give 5 pieces, and 512 Ki units give 1.
  const qsizetype pieces = std::clamp<qsizetype>(size / kMinPiece, 1, std::max(1, QThread::idealThreadCount()));
  std::vector<qsizetype> at{0};
  for (qsizetype i = 1; i < pieces; ++i) {
    // The max keeps boundaries ascending when the previous boundary was pushed forward past this
    // one's even split point.
    qsizetype b = std::max(at.back(), size * i / pieces);
    while (b < size && cutsHere(b)) ++b;
    // A boundary pushed to the end, or not past the previous one, is dropped, so no piece is
    // empty.
    if (b > at.back() && b < size) at.push_back(b);
  }
  at.push_back(size);
  return at;
}

// UTF-8 bytes of a piece: pairs take 4, lone surrogates the 3 of U+FFFD.
qsizetype utf8Length(QStringView piece) {
  qsizetype n = 0;
  const qsizetype size = piece.size();
  for (qsizetype i = 0; i < size; ++i) {
    const char16_t c = piece[i].unicode();
    if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(piece[i + 1].unicode())) {
      // A valid pair is one code point above U+FFFF, which takes 4 bytes; the low half is skipped.
      n += 4;
      ++i;
    } else n += 3;
  }
  return n;
}

// UTF-16 units of a piece of valid UTF-8: one per sequence, two for 4 bytes.
qsizetype utf16Length(const char *data, qsizetype size) {
  qsizetype n = 0;
  for (qsizetype i = 0; i < size; ++i) {
    const auto b = static_cast<unsigned char>(data[i]);
    // Each byte that is not a continuation (10xxxxxx) starts a code point. A lead byte of 0xF0 or
    // more starts a 4-byte sequence, which becomes a surrogate pair and counts one more unit.
    n += (b & 0xC0) != 0x80 ? 1 : 0;
    n += b >= 0xF0 ? 1 : 0;
  }
  return n;
}

template <class T> QCoro::Task<std::vector<T>> all(std::vector<QFuture<T>> futures) {
  std::vector<T> out;
  // Futures are awaited in order, so the results line up with the pieces.
  for (auto &f : futures) out.push_back(co_await f);
  co_return out;
}

} // namespace

QCoro::Task<QByteArray> ParallelUtf8::encode(QString text, qsizetype before, qsizetype after) {
  // A boundary between a high and a low surrogate moves one unit on, so no pair is split across
  // pieces.
  const std::vector<qsizetype> at =
      boundaries(text.size(), [&text](qsizetype b) { return text.at(b).isLowSurrogate() && text.at(b - 1).isHighSurrogate(); });
  std::vector<QFuture<qsizetype>> counting;
  for (std::size_t i = 0; i + 1 < at.size(); ++i)
    counting.push_back(
        QtConcurrent::run([text, from = at[i], to = at[i + 1]]() { return utf8Length(QStringView(text).mid(from, to - from)); }));
  const std::vector<qsizetype> lengths = co_await all(std::move(counting));
  qsizetype total = 0;
  for (qsizetype n : lengths) total += n;
  QByteArray out = LargeBuffer::bytes(before + total + after);
  std::vector<QFuture<bool>> converting;
  qsizetype place = before;
  for (std::size_t i = 0; i + 1 < at.size(); ++i) {
    char *dst = out.data() + place;
    converting.push_back(QtConcurrent::run([text, from = at[i], to = at[i + 1], dst, n = lengths[i]]() {
      QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
      // The call succeeds only if the encoder stopped exactly at the counted length. Otherwise the
      // measure and the encoder disagree, and the piece may have overrun into its neighbour.
      return encoder.appendToBuffer(dst, QStringView(text).mid(from, to - from)) == dst + n;
    }));
    place += lengths[i];
  }
  const std::vector<bool> fits = co_await all(std::move(converting));
  // After any mismatch, out may hold misplaced bytes. It is discarded, and the text is converted
  // whole into a fresh buffer with the same room before and after.
  if (std::find(fits.begin(), fits.end(), false) == fits.end()) co_return out;
  // Measured wrong (not expected): convert the whole at once.
  const QByteArray whole = toUtf8Bytes(text);
  QByteArray plain = LargeBuffer::bytes(before + whole.size() + after);
  std::memcpy(plain.data() + before, whole.constData(), static_cast<std::size_t>(whole.size()));
  co_return plain;
}

QCoro::Task<QString> ParallelUtf8::decode(QByteArray utf8, qsizetype offset, qsizetype length) {
  // Every task captures utf8 by value, so the buffer that base points into stays alive while the
  // tasks run.
  const char *base = utf8.constData() + offset;
  // A boundary never lands on a continuation byte, so each piece starts at a lead byte and no
  // sequence is split.
  const std::vector<qsizetype> at = boundaries(length, [base](qsizetype b) {
    return (static_cast<unsigned char>(base[b]) & 0xC0) == 0x80; // a continuation byte
  });
  std::vector<QFuture<qsizetype>> counting;
  for (std::size_t i = 0; i + 1 < at.size(); ++i)
    counting.push_back(
        QtConcurrent::run([utf8, base, from = at[i], to = at[i + 1]]() { return utf16Length(base + from, to - from); }));
  const std::vector<qsizetype> lengths = co_await all(std::move(counting));
  qsizetype total = 0;
  for (qsizetype n : lengths) total += n;
  QString out = LargeBuffer::text(total);
  std::vector<QFuture<bool>> converting;
  qsizetype place = 0;
  for (std::size_t i = 0; i + 1 < at.size(); ++i) {
    QChar *dst = out.data() + place;
    converting.push_back(QtConcurrent::run([utf8, base, from = at[i], to = at[i + 1], dst, n = lengths[i]]() {
      // ConvertInitialBom keeps a U+FEFF at the start of a piece as text, so that piece decodes
      // the same as it would in the middle of the whole.
      QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
      return decoder.appendToBuffer(dst, QByteArrayView(base + from, to - from)) == dst + n;
    }));
    place += lengths[i];
  }
  const std::vector<bool> fits = co_await all(std::move(converting));
  if (std::find(fits.begin(), fits.end(), false) == fits.end()) co_return out;
  QString whole = utf8ToQString(base, length);
  co_return whole;
}

} // namespace orvel
