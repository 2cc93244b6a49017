#pragma once
// The picker of a process without a window: every pick is a cancel.
#include "services/attachments/image_file_picker.h"

namespace orvel {

class NoImageFilePicker final : public ImageFilePicker {
public:
  QCoro::Task<std::optional<QString>> pickImage(ImagePickOptions options) override;
};

} // namespace orvel
