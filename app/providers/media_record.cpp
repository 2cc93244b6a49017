/*
 * Reads the media result record in a reply's content and filters it before the reply shows media.
 * findMediaRecord turns the record's JSON into a path, an optional address and an image or video
 * kind; MediaRecordPolicy::accept keeps the path only in its canonical form inside a media folder,
 * and drops an address that is not https or fails the host check; showingMedia applies both to a
 * reply.
 */
#include "providers/media_record.h"

#include "core/json.h"
#include "models/media_folders.h"
#include "models/media_result_record.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace orvel {

std::optional<MediaRecord> findMediaRecord(const QString &content) {
  const std::optional<MediaResultRecord::Found> found = MediaResultRecord::find(content);
  if (!found) return std::nullopt;
  const Json *object = &found->record;
  const auto path = object->find("path");
  if (path == object->end() || path->is_null()) return std::nullopt;
  MediaRecord record;
  const auto url = object->find("url");
  // A path that is no string, or an address of the wrong kind, gives a record without a path,
  // which accept refuses.
  if (!path->is_string() || (url != object->end() && !url->is_null() && !url->is_string())) return MediaRecord{};
  record.path = QString::fromStdString(path->get<std::string>());
  if (url != object->end() && url->is_string()) record.url = QString::fromStdString(url->get<std::string>());
  const auto type = object->find("type");
  // No type means an image; a string type is a video when it contains "video", so "gpt-image"
  // reads as an image.
  if (type == object->end() || type->is_null()) {
    record.isImage = true;
  } else if (type->is_string()) {
    record.isVideo = QString::fromStdString(type->get<std::string>()).contains(QLatin1String("video"));
    record.isImage = !record.isVideo;
  } else {
    // A type of any other kind clears the path, again leaving a record accept refuses.
    record.path.reset();
  }
  return record;
}

MediaRecordPolicy::MediaRecordPolicy(QStringList mediaFolders, MediaUrlCheck urlCheck)
    : _folders(std::move(mediaFolders)), _urlCheck(std::move(urlCheck)) {}

std::optional<MediaRecord> MediaRecordPolicy::accept(const MediaRecord &record) const {
  if (!record.path) return std::nullopt;
  // The one rule of the media views: a file directly in a media folder.
  const QString canonical = media_folders::fileDirectlyIn(*record.path, _folders);
  if (canonical.isEmpty()) return std::nullopt;
  MediaRecord accepted = record;
  accepted.path = canonical;
  if (record.url) {
    const QUrl url(*record.url, QUrl::StrictMode);
    // With no check given every address is dropped; StrictMode parsing rejects a malformed address
    // before the scheme test.
    const bool ok = url.isValid() && url.scheme() == QLatin1String("https") && _urlCheck && _urlCheck(*record.url);
    if (!ok) accepted.url.reset();
  }
  return accepted;
}

ChatMessage showingMedia(ChatMessage reply, const MediaRecordPolicy &policy) {
  const std::optional<MediaRecord> found = findMediaRecord(reply.content);
  const std::optional<MediaRecord> record = found ? policy.accept(*found) : std::nullopt;
  // A refused record leaves the reply exactly as it came, its media fields included.
  if (!record) return reply;
  reply.isImageMessage = record->isImage;
  reply.isVideoMessage = record->isVideo;
  if (record->isImage) reply.imagePath = record->path;
  if (record->isVideo) reply.videoPath = record->path;
  // Replaces any address the reply held, with none when the policy dropped it.
  reply.mediaUrl = record->url;
  return reply;
}

} // namespace orvel
