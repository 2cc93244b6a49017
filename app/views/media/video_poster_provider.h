#pragma once
// The first frame of a local video, for its bubble to show before its player
// runs and after it has let it go: "image://videoposter/<percent-encoded
// path>", decoded at the width the Image asks for. Only files the engine's
// media rule allows are read. A short-lived player on the UI thread decodes
// up to the first frame, one video at a time, and is released at once; the
// frames are kept, small, in a cache of their own.
#include "views/media/media_access.h"

#include <QQuickAsyncImageProvider>

#include <memory>

namespace orvel {

class VideoPosterGrabber;

class VideoPosterProvider : public QQuickAsyncImageProvider {
public:
  static constexpr char kProviderId[] = "videoposter";
  // Without a requested width, frames are made this wide.
  static constexpr int kDefaultWidth = 320;

  explicit VideoPosterProvider(std::shared_ptr<MediaAccess::Cell> access);
  ~VideoPosterProvider() override;

  QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

  // The Image source that shows the poster of a local file.
  static QUrl sourceFor(const QString &file);

private:
  std::shared_ptr<MediaAccess::Cell> _access;
  VideoPosterGrabber *_grabber; // lives on the UI thread
};

} // namespace orvel
