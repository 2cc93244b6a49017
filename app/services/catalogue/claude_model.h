#pragma once
// One Claude model the application may use. Models are the same model when
// their ids are equal.
#include "core/json.h"

#include <QList>
#include <QString>

namespace orvel {

struct ClaudeModel {
  QString id;
  QString name = QStringLiteral("Unknown Model");
  QString description;
  bool isAvailable = true;
  qint64 contextWindow = 200000;
  bool isRecommended = false;
  QString category = QStringLiteral("stable");

  Json toJson() const;
  // Missing or null keys take their defaults, other keys are ignored;
  // "contextWindow" must be an integer. A wrong kind throws RecordTypeError.
  static ClaudeModel fromJson(const Json &json);

  friend bool operator==(const ClaudeModel &a, const ClaudeModel &b) { return a.id == b.id; }
};

} // namespace orvel
