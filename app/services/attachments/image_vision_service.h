#pragma once
// Picking one image for the composer: the file comes from the injected
// picker; reading, shrinking and encoding run on a worker thread and the
// caller resumes on the event loop. What leaves is always what its MIME type
// says: a PNG, JPEG, WebP or GIF within 2048 pixels goes out as it is, any
// other picture the codec reads is scaled into 2048 pixels and re-encoded as
// JPEG (as a platform picker with those bounds does), and a file that holds
// no readable picture is refused with UnreadableImageError. Cancels and
// other failures answer none.
#include "core/errors.h"
#include "services/attachments/image_file_picker.h"
#include "services/attachments/picked_image_result.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace orvel {

// The picked file is empty, cannot be read, or holds no picture the codec
// decodes: nothing may be sent for it.
class UnreadableImageError : public Exception {
public:
  using Exception::Exception;
};

class ImageVisionService {
public:
  static constexpr qint64 kReencodeAbove = 4194304;
  static constexpr qint64 kMaxImageBytes = 10485760;
  // What the picker's own re-encoding uses (as the platform picker's
  // imageQuality); the service's re-encoding above 4 MiB uses 75.
  static constexpr int kPickerQuality = 85;

  struct Loaded {
    std::optional<PickedImageResult> image; // none: nothing to send
    bool unreadable = false;                // no readable picture in the file
  };

  explicit ImageVisionService(std::shared_ptr<ImageFilePicker> picker);

  QCoro::Task<std::optional<PickedImageResult>> pickImageFromGallery();
  // A desktop has no camera capture: answers none.
  QCoro::Task<std::optional<PickedImageResult>> pickImageFromCamera();

  // Reads, shrinks and encodes the picked file. Blocking. The size is looked
  // at before reading: a file above the largest result is never read whole,
  // only decoded from disk (it can only pass as a re-encoded JPEG).
  static Loaded loadPickedImage(const QString &path);

  // The MIME type of a format the codec named ("png", "jpeg", "gif",
  // "webp"); "" for a format that is never sent as it is.
  static QString mimeTypeOfFormat(const QByteArray &format);

private:
  static QCoro::Task<std::optional<PickedImageResult>> pickWith(std::shared_ptr<ImageFilePicker> picker);

  std::shared_ptr<ImageFilePicker> _picker;
};

} // namespace orvel
