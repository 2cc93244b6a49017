#pragma once
// One model tile of the picker over the application state's own record: what
// the tile shows, whether it is open (never stored), and the video options
// that it writes on the record before handing the record on.
#include "models/ai_service.h"

#include <QColor>
#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace orvel {

class ModelPicker;

class PickerTile : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by ModelPicker")
  Q_PROPERTY(QString tileKey READ tileKey CONSTANT)
  Q_PROPERTY(QString name READ name CONSTANT)
  Q_PROPERTY(QString initial READ initial CONSTANT)
  Q_PROPERTY(QColor brandColor READ brandColor CONSTANT)
  Q_PROPERTY(QString subtitle READ subtitle CONSTANT)
  Q_PROPERTY(bool isFal READ isFal CONSTANT)
  Q_PROPERTY(bool expanded READ expanded WRITE setExpanded NOTIFY changed)
  Q_PROPERTY(bool isVideo READ isVideo CONSTANT)
  Q_PROPERTY(QStringList durationLabels READ durationLabels CONSTANT)
  Q_PROPERTY(int durationIndex READ durationIndex NOTIFY changed)
  Q_PROPERTY(QStringList resolutionLabels READ resolutionLabels CONSTANT)
  Q_PROPERTY(int resolutionIndex READ resolutionIndex NOTIFY changed)
  Q_PROPERTY(QStringList aspectRatioLabels READ aspectRatioLabels CONSTANT)
  Q_PROPERTY(int aspectRatioIndex READ aspectRatioIndex NOTIFY changed)
  Q_PROPERTY(bool showsAudio READ showsAudio CONSTANT)
  Q_PROPERTY(bool audio READ audio NOTIFY changed)
  Q_PROPERTY(bool showsVariantLine READ showsVariantLine CONSTANT)
  Q_PROPERTY(QString variantLinePrefix READ variantLinePrefix NOTIFY changed)

public:
  PickerTile(ModelPicker *picker, std::shared_ptr<AIService> record);

  static const QStringList &resolutionValues();  // "720p", "1080p"
  static const QStringList &aspectRatioValues(); // "16:9", "9:16", "1:1"
  // The "Generate audio" switch: Veo 3, Kling 3.0 and Seedance only.
  static bool allowsAudio(AIServiceType type);
  // The image-variant line: GPT Image 1, GPT Image 1 Mini and Nano Banana.
  static bool showsVariantLineFor(AIServiceType type);

  const std::shared_ptr<AIService> &record() const { return _record; }
  QString tileKey() const;
  QString name() const { return _record->name(); }
  QString initial() const;
  QColor brandColor() const { return QColor::fromRgba(_record->brandColor()); }
  QString subtitle() const;
  bool isFal() const { return _record->isFalService(); }
  bool expanded() const { return _expanded; }
  void setExpanded(bool expanded);
  bool isVideo() const { return _record->isVideoService(); }
  QStringList durationLabels() const;
  int durationIndex() const;
  QStringList resolutionLabels() const;
  int resolutionIndex() const;
  QStringList aspectRatioLabels() const;
  int aspectRatioIndex() const;
  bool showsAudio() const { return allowsAudio(_record->type()); }
  bool audio() const { return _record->videoAudio().value_or(true); }
  bool showsVariantLine() const { return showsVariantLineFor(_record->type()); }
  QString variantLinePrefix() const;

  // An index outside the list is a choice without a value: ignored.
  Q_INVOKABLE void chooseDuration(int index);
  Q_INVOKABLE void chooseResolution(int index);
  Q_INVOKABLE void chooseAspectRatio(int index);
  Q_INVOKABLE void setAudio(bool on);
  // "Select Model".
  Q_INVOKABLE void select();

signals:
  void changed();

private:
  ModelPicker *_picker;
  std::shared_ptr<AIService> _record;
  bool _expanded = false;
};

} // namespace orvel
