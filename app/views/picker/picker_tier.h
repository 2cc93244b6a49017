#pragma once
// A video tier of the picker ("Flagship", "Best Value", "More") with its
// tiles; open unless stored or set closed.
#include "models/video_model_tier.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace orvel {

class ModelPicker;

class PickerTier : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by ModelPicker")
  Q_PROPERTY(QString label READ label CONSTANT)
  Q_PROPERTY(QString tierName READ tierName CONSTANT)
  Q_PROPERTY(bool expanded READ expanded NOTIFY changed)
  Q_PROPERTY(QList<QObject *> tiles READ tiles CONSTANT)

public:
  PickerTier(ModelPicker *picker, VideoModelTier tier, QList<QObject *> tiles);

  VideoModelTier tier() const { return _tier; }
  QString label() const;
  QString tierName() const { return videoModelTierName(_tier); }
  bool expanded() const;
  QList<QObject *> tiles() const { return _tiles; }

  Q_INVOKABLE void toggle();

signals:
  void changed();

private:
  ModelPicker *_picker;
  VideoModelTier _tier;
  QList<QObject *> _tiles;
};

} // namespace orvel
