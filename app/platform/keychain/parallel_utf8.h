#pragma once
// UTF-8 encoding and decoding of large texts in pieces on the thread pool,
// straight into one buffer: a 20 MB history takes a single core longer to
// convert than to seal, hash and write. Each piece is measured first, then
// converted at its place; pieces never split a surrogate pair or a UTF-8
// sequence, so the result is that of one conversion. All work runs off the
// event loop.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

namespace orvel {

class ParallelUtf8 {
public:
  ParallelUtf8() = delete;

  // The UTF-8 text with room for before bytes in front and after bytes
  // behind it (left uninitialised).
  static QCoro::Task<QByteArray> encode(QString text, qsizetype before, qsizetype after);
  // The text of the length bytes of utf8 from offset on, which must be valid
  // UTF-8 (as encode writes it: check its hash first).
  static QCoro::Task<QString> decode(QByteArray utf8, qsizetype offset, qsizetype length);
};

} // namespace orvel
