#pragma once
// A provider's reader of a streamed answer body.
#include <QByteArrayView>
#include <QString>

#include <functional>

namespace orvel {

class StreamBodyParser {
public:
  using OnPiece = std::function<void(QString)>;
  using IsCancelled = std::function<bool()>;

  virtual ~StreamBodyParser() = default;
  // One body piece; false when reading should stop (end of the reply or a
  // cancel).
  virtual bool feed(QByteArrayView piece) = 0;
  // Reading stopped; bodyEnded when the body itself ended.
  virtual void finish(bool bodyEnded) = 0;
};

} // namespace orvel
