#pragma once
// The state behind a generated image in a chat bubble (ImageMessageView.qml):
// the record's label, badge and caption, the source (the local file when it
// passes the checks and the media rule, else the address when the rule
// allows it) and the save of the local file.
#include "views/media/image_record_info.h"
#include "views/media/media_access_guard.h"

#include "views/media/media_save_session.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace orvel {

class ImageMessageModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  Q_PROPERTY(QString metadataJson READ metadataJson WRITE setMetadataJson NOTIFY changed)
  Q_PROPERTY(QString fallbackUrl READ fallbackUrl WRITE setFallbackUrl NOTIFY changed)
  // "invalid" (show the JSON text), "video", "file", "network", "refused"
  // (an address the rule does not allow), "unavailable".
  Q_PROPERTY(QString state READ state NOTIFY changed)
  Q_PROPERTY(QUrl source READ source NOTIFY changed)
  Q_PROPERTY(QString label READ label NOTIFY changed)
  Q_PROPERTY(QString badge READ badge NOTIFY changed)
  Q_PROPERTY(QString caption READ caption NOTIFY changed)
  Q_PROPERTY(bool isSaving READ isSaving NOTIFY changed)

public:
  explicit ImageMessageModel(QObject *parent = nullptr);

  void setGuard(MediaAccessGuard guard);

  const QString &metadataJson() const { return _metadataJson; }
  void setMetadataJson(const QString &json);
  const QString &fallbackUrl() const { return _fallbackUrl; }
  void setFallbackUrl(const QString &url);

  const QString &state() const { return _state; }
  const QUrl &source() const { return _source; }
  QString label() const { return _info.label; }
  QString badge() const { return _info.badge; }
  QString caption() const { return _info.caption; }
  bool isSaving() const { return _save.isSaving(); }

  // Save: the offer for the dialog ({suggestedName, allowedExtension}), or
  // an empty map when the save ended here (running, or failed with a notice).
  Q_INVOKABLE QVariantMap beginSave();
  Q_INVOKABLE void finishSave(const QUrl &chosen);
  Q_INVOKABLE void cancelSave();

  void classBegin() override { _building = true; }
  void componentComplete() override {
    _building = false;
    update();
  }

signals:
  void changed();
  void notice(const QString &text, const QString &kind, int durationMs);

private:
  void update();
  MediaAccessGuard currentGuard() const;

  QString _metadataJson;
  QString _fallbackUrl;
  std::optional<MediaAccessGuard> _guard;
  ImageRecordInfo _info;
  QString _state = QStringLiteral("invalid");
  QUrl _source;
  bool _building = false;
  MediaSaveSession _save{{QStringLiteral("Image file not found"), QStringLiteral("png"), QStringLiteral("\u2713 Image saved"),
                          QStandardPaths::PicturesLocation}};
};

} // namespace orvel
