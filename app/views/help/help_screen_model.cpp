/*
 * Exposes the FAQ list to the help page and re-emits its queryChanged as textsChanged, so the
 * no-results text, which quotes the current query, updates as the user types.
 */
#include "views/help/help_screen_model.h"

namespace orvel {

HelpScreenModel::HelpScreenModel(QObject *parent) : QObject(parent) {
  connect(&_faq, &FaqListModel::queryChanged, this, &HelpScreenModel::textsChanged);
}

QString HelpScreenModel::noResultsText() const {
  return QStringLiteral("No results for \"") + _faq.query() + QStringLiteral("\"");
}

QString HelpScreenModel::stillStuckText() const { return QStringLiteral("Still stuck? Use \"Send Feedback\" in the side menu."); }

} // namespace orvel
