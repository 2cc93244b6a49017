#pragma once
// Picking one image for the composer: the file comes from the injected
// picker; reading, shrinking and encoding run on a worker thread and the
// caller resumes on the event loop. Every failure answers none.
#include "services/attachments/image_file_picker.h"
#include "services/attachments/picked_image_result.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace orvel {

class ImageVisionService {
public:
  static constexpr qint64 kReencodeAbove = 4194304;
  static constexpr qint64 kMaxImageBytes = 10485760;

  explicit ImageVisionService(std::shared_ptr<ImageFilePicker> picker);

  QCoro::Task<std::optional<PickedImageResult>> pickImageFromGallery();
  // A desktop has no camera capture: answers none.
  QCoro::Task<std::optional<PickedImageResult>> pickImageFromCamera();

  // Reads, shrinks and encodes the picked file. Blocking. The size is looked
  // at before reading: a file above the largest result is never read whole,
  // only decoded from disk (it can only pass as a re-encoded JPEG).
  static std::optional<PickedImageResult> loadPickedImage(const QString &path);

  // From the text after the last "." of the lower-cased path; "image/jpeg"
  // for anything unknown.
  static QString mimeTypeFor(const QString &path);

private:
  static QCoro::Task<std::optional<PickedImageResult>> pickWith(std::shared_ptr<ImageFilePicker> picker);

  std::shared_ptr<ImageFilePicker> _picker;
};

} // namespace orvel
