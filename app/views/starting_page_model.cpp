#include "views/starting_page_model.h"

namespace orvel {

StartingPageModel::StartingPageModel(QObject *parent)
    : QObject(parent), _statusText(QStringLiteral("Starting…")) {}

QString StartingPageModel::title() const { return QStringLiteral("Orvel AI"); }

void StartingPageModel::setStatusText(const QString &text) {
  if (text == _statusText)
    return;
  _statusText = text;
  emit changed();
}

} // namespace orvel
