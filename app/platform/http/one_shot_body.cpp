/*
 * A QIODevice over an in-memory buffer that reads forward from _offset and reports the end of data
 * with -1 once every byte has been read.
 */
#include "platform/http/one_shot_body.h"

#include <cstring>

namespace orvel {

OneShotBody::OneShotBody(QByteArray data, QObject *parent) : QIODevice(parent), _data(std::move(data)) {
  open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 OneShotBody::bytesAvailable() const { return (_data.size() - _offset) + QIODevice::bytesAvailable(); }

qint64 OneShotBody::readData(char *data, qint64 maxSize) {
  const qint64 count = std::min<qint64>(maxSize, _data.size() - _offset);
  // A maxSize of 0 before the end returns 0, not the end of data.
  if (count <= 0) return _offset >= _data.size() ? -1 : 0;
  std::memcpy(data, _data.constData() + _offset, static_cast<std::size_t>(count));
  _offset += count;
  return count;
}

} // namespace orvel
