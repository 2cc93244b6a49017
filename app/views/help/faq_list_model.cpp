/*
 * Flattens the FAQ sections into one list of rows, each matching section's header row followed by
 * its matching item rows, and keeps it in step with the search text for a QML view. setQuery
 * computes the wanted rows and moves the current list towards them by single-row removes and
 * inserts, so rows that remain keep their expanded flag. Rows store section and item positions
 * into faqSections(), and data() renders each row's text on demand with the query highlighted.
 */
#include "views/help/faq_list_model.h"

#include "views/help/faq_highlight.h"

namespace orvel {

// With an empty query every section and item is listed, all closed.
FaqListModel::FaqListModel(QObject *parent) : QAbstractListModel(parent) { _rows = _filtered(QString()); }

QList<FaqListModel::Row> FaqListModel::_filtered(const QString &query) const {
  // Both sides are lower-cased, and an item matches when its question or answer contains the
  // query; an empty query matches every item.
  const QString q = query.trimmed().toLower();
  const QList<FaqSection> &sections = faqSections();
  QList<Row> rows;
  for (int s = 0; s < sections.size(); ++s) {
    QList<Row> items;
    for (int i = 0; i < sections[s].items.size(); ++i) {
      const FaqItem &item = sections[s].items[i];
      // Items matching a non-empty query start expanded.
      if (q.isEmpty() || item.question.toLower().contains(q) || item.answer.toLower().contains(q))
        items.append(Row{s, i, !q.isEmpty()});
    }
    // A section with no matching item gets no header either, so a query matching nothing gives an
    // empty list.
    if (items.isEmpty()) continue;
    rows.append(Row{s, -1, false});
    rows.append(items);
  }
  return rows;
}

void FaqListModel::setQuery(const QString &text) {
  const QString query = text.trimmed();
  if (query == _query) return;
  // Only a switch between an empty and a non-empty query counts as starting or ending a search.
  const bool searchChanged = query.isEmpty() != _query.isEmpty();
  _query = query;
  const QList<Row> wanted = _filtered(_query);
  const int oldCount = _rows.size();

  // Both lists keep the content's order, so rows leave from the back
  // forwards and arrive front to back.
  for (int r = _rows.size() - 1; r >= 0; --r) {
    // Row equality compares section and item only, so a kept row keeps its expanded flag.
    if (wanted.contains(_rows[r])) continue;
    beginRemoveRows(QModelIndex(), r, r);
    _rows.removeAt(r);
    endRemoveRows();
  }
  for (int r = 0; r < wanted.size(); ++r) {
    // After the removals, _rows is an ordered subsequence of wanted, so a mismatch at r means
    // wanted[r] is missing and belongs exactly here: _rows [H0, I0.1] against wanted [H0, I0.0,
    // I0.1] inserts I0.0 at 1.
    if (r < _rows.size() && _rows[r] == wanted[r]) continue;
    beginInsertRows(QModelIndex(), r, r);
    _rows.insert(r, wanted[r]);
    endInsertRows();
  }
  // Starting or ending a search opens or closes every tile; typing on keeps
  // what the user toggled.
  if (searchChanged)
    for (Row &row : _rows) row.expanded = !_query.isEmpty() && row.item >= 0;
  // The highlighting depends on the query, so all rows are refreshed, not only the inserted ones.
  if (!_rows.isEmpty()) emit dataChanged(index(0), index(_rows.size() - 1));
  emit queryChanged();
  // Only the total is compared, so swapping rows in equal number emits no countChanged.
  if (_rows.size() != oldCount) emit countChanged();
}

void FaqListModel::setMarkColor(const QString &color) {
  if (color == _markColor) return;
  _markColor = color;
  // Only the question and answer carry the mark colour, so only those roles are refreshed.
  if (!_rows.isEmpty()) emit dataChanged(index(0), index(_rows.size() - 1), {QuestionRole, AnswerRole});
  emit markColorChanged();
}

void FaqListModel::toggle(int row) {
  // Header rows and out-of-range rows are ignored.
  if (row < 0 || row >= _rows.size() || _rows[row].item < 0) return;
  _rows[row].expanded = !_rows[row].expanded;
  emit dataChanged(index(row), index(row), {ExpandedRole});
}

// A row is last in its section when it is the final row or the next row is a header.
bool FaqListModel::_lastInSection(int row) const { return row + 1 >= _rows.size() || _rows[row + 1].item < 0; }

int FaqListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : _rows.size(); }

QVariant FaqListModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= _rows.size()) return {};
  const Row &row = _rows[index.row()];
  // row.section always comes from a position in faqSections(), so it stays in range.
  const FaqSection &section = faqSections()[row.section];
  const bool header = row.item < 0;
  switch (role) {
  case KindRole: return header ? QStringLiteral("header") : QStringLiteral("item");
  // Item rows also answer this role and IconRole, with their own section's values.
  case TitleRole: return section.title.toUpper();
  case IconRole: return section.icon;
  case QuestionRole: return header ? QString() : faqHighlightHtml(section.items[row.item].question, _query, _markColor);
  case AnswerRole: return header ? QString() : faqHighlightHtml(section.items[row.item].answer, _query, _markColor);
  case ExpandedRole: return row.expanded;
  // Headers always report false.
  case LastInSectionRole: return !header && _lastInSection(index.row());
  default: return {};
  }
}

QHash<int, QByteArray> FaqListModel::roleNames() const {
  return {{KindRole, "kind"},
          {TitleRole, "title"},
          {IconRole, "icon"},
          {QuestionRole, "question"},
          {AnswerRole, "answer"},
          {ExpandedRole, "expanded"},
          {LastInSectionRole, "lastInSection"}};
}

} // namespace orvel
