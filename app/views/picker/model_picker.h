#pragma once
// One showing of the model picker: the remembered open/closed flags of the
// categories, video tiers and image-edit settings (read from the store, with
// first-run defaults), the category sections with their tiles, and the
// image-edit settings of the Nano Banana record. Made anew by
// ModelPickerLauncher each time the sheet opens; every object QML reads
// (categories, tiers, tiles) is a child of this one.
#include "core/timers.h"
#include "models/ai_service.h"
#include "views/picker/model_picker_options.h"
#include "views/picker/picker_tile.h"

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <map>
#include <memory>
#include <optional>

namespace orvel {

class KeyValueStore;
class ModelPickerHost;
class PickerCategory;

class ModelPicker : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by ModelPickerLauncher")
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
  Q_PROPERTY(QList<QObject *> categories READ categories NOTIFY changed)
  Q_PROPERTY(bool imageEditExpanded READ imageEditExpanded NOTIFY changed)
  Q_PROPERTY(bool showEditStrengthInfo READ showEditStrengthInfo NOTIFY changed)
  Q_PROPERTY(bool hasEditModel READ hasEditModel NOTIFY changed)
  Q_PROPERTY(double editStrength READ editStrength NOTIFY strengthChanged)
  Q_PROPERTY(QString editStrengthText READ editStrengthText NOTIFY strengthChanged)
  Q_PROPERTY(QStringList variantLabels READ variantLabels CONSTANT)
  Q_PROPERTY(int variantsIndex READ variantsIndex NOTIFY changed)
  Q_PROPERTY(int imageVariants READ imageVariants NOTIFY changed)
  Q_PROPERTY(QString falAttribution READ falAttribution CONSTANT)

public:
  static constexpr char kVideoHintShownKey[] = "ai_model_selector_video_hint_shown";
  static constexpr char kCategoryKeyPrefix[] = "ai_model_selector_category_expanded_";
  static constexpr char kTierKeyPrefix[] = "video_subgroup_expanded_";
  static constexpr char kImageEditExpandedKey[] = "ai_model_selector_image_edit_expanded";

  static QString categoryKey(AIServiceCategory category);
  static QString tierKey(VideoModelTier tier);

  ModelPicker(ModelPickerHost &host, std::shared_ptr<KeyValueStore> store, ModelPickerOptions options = {},
              QObject *parent = nullptr);
  ~ModelPicker() override;

  // Reads the remembered flags without waiting; the picker shows once they
  // are read or the load cap passes.
  void start();
  // Ends this showing: a strength release still waiting for its save is
  // saved now. Later load results change nothing.
  Q_INVOKABLE void dispose();

  bool isLoading() const { return _isLoading; }
  QList<QObject *> categories() const { return _categories; }
  bool imageEditExpanded() const { return _isImageEditExpanded; }
  bool showEditStrengthInfo() const { return _showEditStrengthInfo; }
  bool hasEditModel() const { return _editRecord != nullptr; }
  double editStrength() const;
  QString editStrengthText() const;
  QStringList variantLabels() const;
  int variantsIndex() const;
  int imageVariants() const;
  QString falAttribution() const;

  // Open unless stored or set closed.
  bool categoryExpanded(AIServiceCategory category) const;
  bool tierExpanded(VideoModelTier tier) const;
  void toggleCategory(AIServiceCategory category);
  void toggleTier(VideoModelTier tier);
  // The tile with this key ("videoGeneration_falSora2"), or null.
  Q_INVOKABLE PickerTile *tile(const QString &tileKey) const;

  Q_INVOKABLE void toggleImageEdit();
  Q_INVOKABLE void toggleEditStrengthInfo();
  // While the slider is dragged: the record takes each value at once.
  Q_INVOKABLE void setEditStrength(double value);
  // The slider was released: the value is stored once no release followed
  // for strengthSaveDelay.
  Q_INVOKABLE void releaseEditStrength(double value);
  // 0 to 3 for one to four images.
  Q_INVOKABLE void chooseVariants(int index);
  // Opens the image-edit settings and asks the view to scroll to them.
  Q_INVOKABLE void scrollToImageEditSettings();

  // Called by the tiles.
  void select(const std::shared_ptr<AIService> &record);
  void handOn(const std::shared_ptr<AIService> &record);

signals:
  void changed();
  void strengthChanged();
  // The view scrolls the image-edit section into view after the next frame.
  void scrollToImageEditRequested();
  // A model was selected: the sheet closes.
  void closeRequested();

private:
  QCoro::Task<void> _loadCategoryStateInner();
  void _finishLoading();
  void _buildSections();
  void _saveFlag(const QString &key, bool value);
  void _saveStrengthNow();
  QCoro::Task<void> _storeVariants(int n);

private slots:
  void _onHostChanged();

private:
  ModelPickerHost &_host;
  std::shared_ptr<KeyValueStore> _store;
  ModelPickerOptions _options;
  Timers &_timers;
  bool _isLoading = true;
  bool _disposed = false;
  bool _built = false;
  std::map<AIServiceCategory, bool> _categoryExpanded;
  std::map<VideoModelTier, bool> _tierExpanded;
  bool _isImageEditExpanded = false;
  bool _showEditStrengthInfo = false;
  QList<QObject *> _categories;
  std::shared_ptr<AIService> _editRecord;
  std::optional<Timers::TimerId> _loadCapTimer;
  std::optional<Timers::TimerId> _guidanceSaveTimer;
};

} // namespace orvel
