#pragma once
// The help page: the filtered questions and the texts around them.
#include "views/help/faq_list_model.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace orvel {

class HelpScreenModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(orvel::FaqListModel *faq READ faq CONSTANT)
  Q_PROPERTY(QString noResultsText READ noResultsText NOTIFY textsChanged)
  Q_PROPERTY(QString stillStuckText READ stillStuckText CONSTANT)

public:
  explicit HelpScreenModel(QObject *parent = nullptr);

  FaqListModel *faq() { return &_faq; }
  // Plain text: the query is shown as typed, never as markup.
  QString noResultsText() const;
  QString stillStuckText() const;

  // The back button.
  Q_INVOKABLE void back() { emit closeRequested(); }

signals:
  void textsChanged();
  // Close this page (pop it).
  void closeRequested();

private:
  FaqListModel _faq;
};

} // namespace orvel
