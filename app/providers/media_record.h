#pragma once
// Reading the media result record at the end of a generated reply, and
// deciding whether its file and address may be shown and offered.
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

// The record that starts at the LAST {"type":" marker of the content, read
// as that marker's JSON object to the end of the text. None when there is
// no marker, the text there is no object, or it has no "path".
// Stand-in until the record reader of app/models lands; same rules.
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
  QStringList _folders; // canonical, each without a trailing separator
  MediaUrlCheck _urlCheck;
};

} // namespace orvel
