#pragma once
// Reading the media result record at the end of a generated reply, and
// deciding whether its file and address may be shown and offered.
#include "models/chat_message.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace orvel {

struct MediaRecord {
  std::optional<QString> path;
  std::optional<QString> url;
  bool isImage = false;
  bool isVideo = false;
};

// The media result record of the content (MediaResultRecord::find) as what
// a reply shows. None when there is no record or it has no "path".
std::optional<MediaRecord> findMediaRecord(const QString &content);

// Whether an https address may be fetched and shown (the media host check).
using MediaUrlCheck = std::function<bool(const QString &url)>;

class MediaRecordPolicy {
public:
  MediaRecordPolicy(QStringList mediaFolders, MediaUrlCheck urlCheck);
  // The record with only what may be used: a path that resolves (symbolic
  // links followed) inside one of the media folders, an https address that
  // passes the check. None when the path is not acceptable.
  std::optional<MediaRecord> accept(const MediaRecord &record) const;

private:
  QStringList _folders; // as given; resolved when a record is checked
  MediaUrlCheck _urlCheck;
};

// The reply showing what the record at the end of its content names, as far
// as the policy accepts it; as it is when there is no acceptable record.
ChatMessage showingMedia(ChatMessage reply, const MediaRecordPolicy &policy);

} // namespace orvel
