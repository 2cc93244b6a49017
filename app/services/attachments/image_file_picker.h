#pragma once
// Where picked images come from: the window's file dialog in the app, a fake
// in tests. Kept apart so the service never depends on the UI.
#include "services/attachments/image_pick_options.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace orvel {

class ImageFilePicker {
public:
  virtual ~ImageFilePicker() = default;
  // Path of the one image the user chose, or none when they cancelled.
  virtual QCoro::Task<std::optional<QString>> pickImage(ImagePickOptions options) = 0;
};

} // namespace orvel
