#pragma once
// The help page's list: section headers and question tiles, filtered by the
// search text. Typing changes rows by inserts and removes, never a reset, so
// tiles that stay keep the open or closed state the user gave them; starting
// or ending a search opens or closes every tile.
#include "views/help/faq_content.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

namespace orvel {

class FaqListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the help page's model")
  Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
  Q_PROPERTY(bool searching READ searching NOTIFY queryChanged)
  Q_PROPERTY(QString markColor READ markColor WRITE setMarkColor NOTIFY markColorChanged)
  Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
  enum Role {
    KindRole = Qt::UserRole + 1, // "header" or "item"
    TitleRole,                   // header: the section title in upper case
    IconRole,
    QuestionRole, // item: rich text, matches marked
    AnswerRole,   // item: rich text, matches marked
    ExpandedRole,
    LastInSectionRole,
  };
  Q_ENUM(Role)

  explicit FaqListModel(QObject *parent = nullptr);

  int rowCount(const QModelIndex &parent = QModelIndex()) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  QString query() const { return _query; }
  // Takes the text as typed; the query is it trimmed at both ends.
  void setQuery(const QString &text);
  bool searching() const { return !_query.isEmpty(); }
  QString markColor() const { return _markColor; }
  void setMarkColor(const QString &color);
  int count() const { return _rows.size(); }

  Q_INVOKABLE void toggle(int row);

signals:
  void queryChanged();
  void markColorChanged();
  void countChanged();

private:
  struct Row {
    int section = 0;
    int item = -1; // -1: the section's header
    bool expanded = false;
    friend bool operator==(const Row &a, const Row &b) { return a.section == b.section && a.item == b.item; }
  };

  QList<Row> _filtered(const QString &query) const;
  bool _lastInSection(int row) const;

  QList<Row> _rows;
  QString _query;
  QString _markColor = QStringLiteral("#402196F3");
};

} // namespace orvel
