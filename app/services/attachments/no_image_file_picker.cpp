/*
 * Answers every image pick with none, as a cancel would.
 */
#include "services/attachments/no_image_file_picker.h"

namespace orvel {

QCoro::Task<std::optional<QString>> NoImageFilePicker::pickImage(ImagePickOptions) { co_return std::nullopt; }

} // namespace orvel
