#pragma once
// Keeps a history record that does not read whole under a key of its own,
// "<prefix><UTC time>", before anything replaces it: a copy of its text, or,
// when it can never be read (its file damaged or gone), what is left of it,
// moved by the backend; the key then goes so that no later start finds it.
#include "providers/kept_aside.h"
#include "providers/record_read.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace orvel {

class RecordAside {
public:
  // None when the copy could not be written.
  static QCoro::Task<std::optional<KeptAside>> keep(QString prefix, QString text, KeptAside::What what);
  // None when it could not be moved, or the read is no longer wanted.
  static QCoro::Task<std::optional<KeptAside>> keepLost(QString key, QString prefix, KeptAside::What what, StillWanted wanted);
};

} // namespace orvel
