#pragma once
// Attaching in the composer: the options sheet's entries, then a file (PDF
// pages, text through the extractor, refusals) or an image (the picker,
// createSecure, "Add a message"). A finished attachment goes to the home
// screen through attachmentReady, or is sent at once with the typed text.
// Notices are signals for the page's notice bar. Every step after a wait
// stops silently when the screen has gone (setMounted(false) or deletion).
#include "services/attachments/image_vision_service.h"
#include "views/attachments/attachment_builder.h"
#include "views/attachments/attachment_dialogs.h"
#include "views/attachments/attachment_sender.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace orvel {

class AttachmentController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the home screen")
  Q_PROPERTY(QVariantList options READ options NOTIFY optionsChanged)

public:
  AttachmentController(std::shared_ptr<ImageVisionService> images, std::shared_ptr<AttachmentDialogs> dialogs,
                       std::shared_ptr<AttachmentSender> sender, QObject *parent = nullptr);

  // The selected model decides the sheet's entries.
  void setCurrentService(std::optional<AIService> service);
  // [{id, icon, title, subtitle}]
  QVariantList options() const;
  void setMounted(bool mounted) { _mounted = mounted; }

  // A sheet entry was chosen ("image" or "file"); the sheet is closed first.
  Q_INVOKABLE void choose(const QString &id);
  // The action of the doc/docx notice; only while the screen is shown.
  Q_INVOKABLE void showDocConversionGuide() {
    if (_mounted) emit docConversionGuideRequested();
  }
  Q_INVOKABLE static QString docConversionGuideTitle() { return AttachmentBuilder::docConversionGuideTitle(); }
  Q_INVOKABLE static QStringList docConversionGuideLines() { return AttachmentBuilder::docConversionGuideLines(); }

  QCoro::Task<void> handleFileAttachment();
  QCoro::Task<void> handleImageAttachment();

signals:
  void optionsChanged();
  // kind: "warning" (orange), "error" (red), "info" (default style);
  // action: "" or the text of an action that opens the conversion guide.
  void notice(const QString &text, const QString &kind, int durationMs, const QString &action);
  void attachmentReady(const orvel::MessageAttachment &attachment);
  void focusMessageFieldRequested();
  void scrollToBottomRequested();
  void docConversionGuideRequested();

private:
  bool live() const { return _mounted; }

  std::shared_ptr<ImageVisionService> _images;
  std::shared_ptr<AttachmentDialogs> _dialogs;
  std::shared_ptr<AttachmentSender> _sender;
  std::optional<AIService> _service;
  bool _mounted = true;
};

} // namespace orvel
