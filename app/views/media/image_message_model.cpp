/*
 * Turns a media record's JSON and a fallback address into the state, source and texts that an
 * image bubble binds to, and runs the save of the record's local file. Each setter stores its
 * input and calls update, which parses the record again and picks exactly one state. Between
 * classBegin and componentComplete, update is skipped, so it runs once with every property set.
 * The access rule comes from setGuard when one was given, and otherwise from the engine's
 * MediaAccess.
 */
#include "views/media/image_message_model.h"

#include "utils/error_sanitizer.h"
#include "views/media/media_access.h"
#include "views/media/media_file_saver.h"

#include <QDebug>
#include <QPointer>
#include <QQmlEngine>

namespace orvel {

ImageMessageModel::ImageMessageModel(QObject *parent) : QObject(parent) {}

void ImageMessageModel::setGuard(MediaAccessGuard guard) {
  _guard = std::move(guard);
  // There is no equality check here, so a new rule always re-evaluates the record, because its
  // folders and hosts may differ.
  update();
}

void ImageMessageModel::setMetadataJson(const QString &json) {
  if (json == _metadataJson) return;
  _metadataJson = json;
  update();
}

void ImageMessageModel::setFallbackUrl(const QString &url) {
  if (url == _fallbackUrl) return;
  _fallbackUrl = url;
  update();
}

MediaAccessGuard ImageMessageModel::currentGuard() const {
  // An explicit guard wins over the engine's rule. With neither, the default guard allows nothing,
  // so a record ends "refused" or "unavailable".
  if (_guard) return *_guard;
  if (QQmlEngine *engine = qmlEngine(this))
    if (MediaAccess *access = MediaAccess::of(*engine)) return access->guard();
  return MediaAccessGuard(); // nothing is allowed without a rule
}

void ImageMessageModel::update() {
  // componentComplete clears _building and calls update itself.
  if (_building) return;
  const std::optional<ImageRecordInfo> info = ImageRecordInfo::parse(_metadataJson, _fallbackUrl);
  // On a parse failure the info is reset, so label, badge and caption read empty instead of
  // keeping the previous record's.
  _info = info.value_or(ImageRecordInfo{});
  _source = QUrl();
  if (!info) {
    _state = QStringLiteral("invalid");
  } else if (info->isVideo) {
    _state = QStringLiteral("video");
  } else {
    const MediaAccessGuard guard = currentGuard();
    // A path that fails the cheap checks or the guard falls through to the address: for a deleted
    // file with an allowed url, the state is "network".
    const QString local = ImageRecordInfo::isUsableLocalPath(info->path) ? guard.allowedLocalFile(info->path) : QString();
    if (!local.isEmpty()) {
      _state = QStringLiteral("file");
      _source = QUrl::fromLocalFile(local);
    } else if (!info->url.isEmpty()) {
      if (guard.allowsNetworkUrl(info->url)) {
        _state = QStringLiteral("network");
        _source = QUrl(info->url);
      } else {
        _state = QStringLiteral("refused");
      }
    } else {
      _state = QStringLiteral("unavailable");
    }
  }
  emit changed();
}

QVariantMap ImageMessageModel::beginSave() {
  if (_save.isSaving()) return {};
  // The notify callback checks that the model still exists before it emits.
  QPointer<ImageMessageModel> self(this);
  const QVariantMap offer = _save.begin(_info.path, currentGuard(), [self](const QString &text, const QString &kind, int ms) {
    if (self) emit self->notice(text, kind, ms);
  });
  // changed is emitted even on an empty offer, because a failed begin has already cleared
  // isSaving.
  emit changed();
  return offer;
}

void ImageMessageModel::finishSave(const QUrl &chosen) {
  if (!_save.isSaving()) return;
  QPointer<ImageMessageModel> self(this);
  _save.finish(chosen, [self](const QString &text, const QString &kind, int ms) {
    if (self) emit self->notice(text, kind, ms);
  });
  emit changed();
}

void ImageMessageModel::cancelSave() {
  _save.cancel();
  emit changed();
}

} // namespace orvel
