/*
 * Holds the support address, an injected URL opener and the user's linked e-mail. send builds the
 * mailto URL from these and hands it to the opener. When the hand-off fails, a notice names the
 * support address so the user can write by hand.
 */
#include "views/home/feedback_sheet_model.h"

#include "views/home/feedback_mailto.h"

namespace orvel {

FeedbackSheetModel::FeedbackSheetModel(QString supportAddress, UrlOpener opener, NoticeBarModel &notices, QObject *parent)
    : QObject(parent), _supportAddress(std::move(supportAddress)), _opener(std::move(opener)), _notices(notices) {}

void FeedbackSheetModel::setUser(std::optional<QString> linkedEmail, bool isEmailVerified) {
  _linkedEmail = std::move(linkedEmail);
  _verified = isEmailVerified;
}

QUrl FeedbackSheetModel::mailtoFor(const QString &text) const {
  return feedbackMailto(_supportAddress, feedbackBody(text, _linkedEmail, _verified));
}

bool FeedbackSheetModel::send(const QString &text) {
  // Blank or whitespace-only text returns false without any notice.
  if (!canSend(text)) return false;
  bool opened = false;
  try {
    // An empty opener counts as a failure, and so does one that throws. In both cases the notice
    // is still shown.
    opened = _opener && _opener(mailtoFor(text));
  } catch (...) {
    opened = false;
  }
  if (!opened) _notices.show(QStringLiteral("Couldn't open mail app — email %1 directly.").arg(_supportAddress));
  return opened;
}

} // namespace orvel
