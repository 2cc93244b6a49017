#pragma once
// The picker sheet over the built-in model records and a store held in
// memory, for previews of the sheet in QML (screenshots, QML tests). It
// counts what the picker asks of its host, so a preview can show it.
#include "views/picker/model_picker_host.h"
#include "views/picker/model_picker_launcher.h"

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace orvel {

class MemoryKeyValueStore;

class PickerPreview : public QObject, public ModelPickerHost {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ModelPickerLauncher *launcher READ launcher CONSTANT)
  Q_PROPERTY(QStringList omittedCategories READ omittedCategories WRITE setOmittedCategories NOTIFY changed)
  Q_PROPERTY(int imageVariants READ imageVariants WRITE setImageVariants NOTIFY changed)
  Q_PROPERTY(QString currentName READ currentName NOTIFY changed)
  Q_PROPERTY(int selectCount READ selectCount NOTIFY changed)
  Q_PROPERTY(int updateCount READ updateCount NOTIFY changed)

public:
  explicit PickerPreview(QObject *parent = nullptr);
  ~PickerPreview() override;

  ModelPickerLauncher *launcher() const { return _launcher; }
  QStringList omittedCategories() const { return _omitted; }
  // Category value names ("textGeneration") whose records are left out.
  void setOmittedCategories(const QStringList &names);
  int imageVariants() const { return _settings.imageVariants; }
  void setImageVariants(int n);
  QString currentName() const { return _current ? _current->name() : QString(); }
  int selectCount() const { return _selectCount; }
  int updateCount() const { return _updateCount; }
  // What the preview's store holds under key ("" when nothing).
  Q_INVOKABLE QString storedValue(const QString &key) const;

  QList<std::shared_ptr<AIService>> services() const override;
  std::shared_ptr<AIService> currentService() const override { return _current; }
  UserSettings settings() const override { return _settings; }
  void setCurrentService(std::shared_ptr<AIService> service) override;
  QCoro::Task<void> updateService(std::shared_ptr<AIService> service) override;
  QCoro::Task<void> updateSettings(UserSettings settings) override;
  QObject *changeNotifier() override { return this; }

signals:
  void changed();

private:
  QList<std::shared_ptr<AIService>> _records;
  std::shared_ptr<AIService> _current;
  UserSettings _settings;
  QStringList _omitted;
  int _selectCount = 0;
  int _updateCount = 0;
  std::shared_ptr<MemoryKeyValueStore> _store;
  ModelPickerLauncher *_launcher = nullptr;
};

} // namespace orvel
