#pragma once
// A live update: the template changed and was fetched (not yet activated).
#include <QSet>
#include <QString>

namespace orvel {

struct RemoteConfigUpdate {
  QSet<QString> updatedKeys; // keys whose fetched value differs from the active one
};

} // namespace orvel
