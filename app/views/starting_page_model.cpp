/*
 * Holds the starting page's texts. The start-up sequence sets the status line as it goes, and
 * showStoreUnreadable turns the page into the keyring wait, with one changed signal covering every
 * property.
 */
#include "views/starting_page_model.h"

namespace orvel {

StartingPageModel::StartingPageModel(QObject *parent) : QObject(parent), _statusText(QStringLiteral("Starting…")) {}

QString StartingPageModel::title() const { return QStringLiteral("Orvel AI"); }

void StartingPageModel::setStatusText(const QString &text) {
  // Same text: no signal, so bound QML does not re-read.
  if (text == _statusText) return;
  _statusText = text;
  emit changed();
}

void StartingPageModel::showStoreUnreadable(const QString &reason) {
  // Any reason mentioning "locked", in any letter case, picks the unlock wording.
  const bool locked = reason.contains(QStringLiteral("locked"), Qt::CaseInsensitive);
  _storeUnreadable = true;
  _statusText = locked ? QStringLiteral("Your keyring is locked.") : QStringLiteral("Your keyring cannot be read.");
  // The store's own words stop at its last part: no item names or paths.
  const QString cause = reason.section(QStringLiteral(": "), -1).trimmed();
  // Only the unreadable wording shows the cause: "read failed: no such item" gives "no such item",
  // and a reason without ": " is kept whole.
  _detailText = locked ? QStringLiteral("Orvel AI keeps your conversations and settings in it. Unlock it to go on; "
                                        "this page moves on by itself once the keyring opens.")
                       : QStringLiteral("Orvel AI keeps your conversations and settings in it (%1). It is read again "
                                        "shortly; this page moves on by itself once it reads.")
                             .arg(cause);
  emit changed();
}

} // namespace orvel
