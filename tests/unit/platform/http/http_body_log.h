#pragma once
// Records what a streamed body delivers, for assertions.
#include "core/errors.h"
#include "core/stream.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <memory>

namespace orvel::test {

struct BodyLog {
  QList<QByteArray> pieces;
  QStringList errors;
  bool done = false;
  // Events seen, in order: 'd' data, 'e' error, 'x' done.
  QByteArray order;
  Subscription subscription;

  QByteArray joined() const { return pieces.join(); }
};

inline std::shared_ptr<BodyLog> recordBody(const Stream<QByteArray> &body) {
  auto log = std::make_shared<BodyLog>();
  std::weak_ptr<BodyLog> weak = log;
  log->subscription = body.listen(
      [weak](const QByteArray &piece) {
        if (auto l = weak.lock()) l->pieces.append(piece), l->order += 'd';
      },
      [weak](std::exception_ptr error) {
        if (auto l = weak.lock()) l->errors.append(errorText(error)), l->order += 'e';
      },
      [weak]() {
        if (auto l = weak.lock()) l->done = true, l->order += 'x';
      });
  return log;
}

} // namespace orvel::test
