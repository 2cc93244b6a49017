#pragma once
// A category section of the picker: its header, and its tiles (text, image)
// or its video tiers; open unless stored or set closed.
#include "models/ai_service_category.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace orvel {

class ModelPicker;

class PickerCategory : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by ModelPicker")
  Q_PROPERTY(QString label READ label CONSTANT)
  Q_PROPERTY(QString categoryName READ categoryName CONSTANT)
  Q_PROPERTY(bool isVideo READ isVideo CONSTANT)
  Q_PROPERTY(bool isImage READ isImage CONSTANT)
  Q_PROPERTY(bool expanded READ expanded NOTIFY changed)
  Q_PROPERTY(QList<QObject *> tiles READ tiles CONSTANT)
  Q_PROPERTY(QList<QObject *> tiers READ tiers CONSTANT)

public:
  // Text and image categories have tiles; the video category has tiers.
  PickerCategory(ModelPicker *picker, AIServiceCategory category, QList<QObject *> tiles, QList<QObject *> tiers);

  AIServiceCategory category() const { return _category; }
  QString label() const;
  QString categoryName() const { return aiServiceCategoryName(_category); }
  bool isVideo() const { return _category == AIServiceCategory::videoGeneration; }
  bool isImage() const { return _category == AIServiceCategory::imageGeneration; }
  bool expanded() const;
  QList<QObject *> tiles() const { return _tiles; }
  QList<QObject *> tiers() const { return _tiers; }

  Q_INVOKABLE void toggle();

signals:
  void changed();

private:
  ModelPicker *_picker;
  AIServiceCategory _category;
  QList<QObject *> _tiles;
  QList<QObject *> _tiers;
};

} // namespace orvel
