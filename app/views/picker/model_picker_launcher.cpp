#include "views/picker/model_picker_launcher.h"

#include "views/picker/model_picker.h"

#include <QQmlEngine>

namespace orvel {

ModelPickerLauncher::ModelPickerLauncher(ModelPickerHost &host, std::shared_ptr<KeyValueStore> store, ModelPickerOptions options,
                                         QObject *parent)
    : QObject(parent), _host(host), _store(std::move(store)), _options(options) {}

ModelPickerLauncher::~ModelPickerLauncher() {
  if (_picker) _picker->dispose();
}

void ModelPickerLauncher::open() {
  close();
  auto *picker = new ModelPicker(_host, _store, _options, this);
  // C++ owns it and its sections: QML's collector never frees them.
  QQmlEngine::setObjectOwnership(picker, QQmlEngine::CppOwnership);
  _picker = picker;
  picker->start();
  emit changed();
}

void ModelPickerLauncher::close() {
  ModelPicker *old = _picker;
  if (!old) return;
  _picker = nullptr;
  // The views let go of it first, then it ends.
  emit changed();
  old->dispose();
  old->deleteLater();
}

} // namespace orvel
