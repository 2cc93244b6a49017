#pragma once
// The feedback sheet: sends the typed text as an e-mail through the user's
// mail program. When no mail program takes it, the sheet stays open with
// the text and a notice names the address to write to.
#include "views/home/notice_bar_model.h"

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace orvel {

class FeedbackSheetModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the home screen's model")

public:
  // Opens a URL in the platform's handler; true when it did.
  using UrlOpener = std::function<bool(const QUrl &)>;

  FeedbackSheetModel(QString supportAddress, UrlOpener opener, NoticeBarModel &notices, QObject *parent = nullptr);

  void setUser(std::optional<QString> linkedEmail, bool isEmailVerified);

  Q_INVOKABLE bool canSend(const QString &text) const { return !text.trimmed().isEmpty(); }
  // True when the mail program took the message (the sheet closes).
  Q_INVOKABLE bool send(const QString &text);
  QUrl mailtoFor(const QString &text) const;

private:
  QString _supportAddress;
  UrlOpener _opener;
  NoticeBarModel &_notices;
  std::optional<QString> _linkedEmail;
  bool _verified = false;
};

} // namespace orvel
