#pragma once
// One model description of the remote catalogue.
#include "core/json.h"

#include <QString>

namespace orvel {

struct RemoteModelConfig {
  QString id;
  QString name;
  QString description;
  bool isAvailable = true;
  qint64 contextWindow = 200000;
  bool isRecommended = false;
  QString category = QStringLiteral("stable");
  QString provider;

  Json toJson() const;
  // Missing or null keys take their defaults, other keys are ignored; a
  // value of the wrong kind throws RecordTypeError.
  static RemoteModelConfig fromJson(const Json &json);

  friend bool operator==(const RemoteModelConfig &, const RemoteModelConfig &) = default;
};

} // namespace orvel
