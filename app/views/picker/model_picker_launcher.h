#pragma once
// Opens the model picker sheet: each opening makes a new ModelPicker (a new
// showing reads the remembered flags again and starts with every tile
// closed); closing disposes it. The home screen's owner makes one launcher
// with the application state and the store and hands it to the page.
#include "views/picker/model_picker.h"
#include "views/picker/model_picker_options.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace orvel {

class KeyValueStore;

class ModelPickerHost;

class ModelPickerLauncher : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the home screen's owner")
  Q_PROPERTY(orvel::ModelPicker *picker READ picker NOTIFY changed)

public:
  ModelPickerLauncher(ModelPickerHost &host, std::shared_ptr<KeyValueStore> store, ModelPickerOptions options = {},
                      QObject *parent = nullptr);
  ~ModelPickerLauncher() override;

  // The picker of the open sheet, or null.
  ModelPicker *picker() const { return _picker; }

  // Makes a new picker (ending the previous one, if any).
  Q_INVOKABLE void open();
  // Disposes the picker of the sheet that closed.
  Q_INVOKABLE void close();

signals:
  void changed();

private:
  ModelPickerHost &_host;
  std::shared_ptr<KeyValueStore> _store;
  ModelPickerOptions _options;
  QPointer<ModelPicker> _picker;
};

} // namespace orvel
