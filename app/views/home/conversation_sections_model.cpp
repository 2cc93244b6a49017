#include "views/home/conversation_sections_model.h"

#include "views/home/relative_time.h"
#include "views/home/service_type_label.h"
#include "views/sign_font.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <map>

namespace orvel {

ConversationSectionsModel::ConversationSectionsModel(const Clock &clock, QObject *parent)
    : QAbstractListModel(parent), _clock(clock) {
  _emptyText = emptyText();
}

QString ConversationSectionsModel::drawerSigns() {
  QString signs = QStringLiteral("⚑✎✕?✉⚙");
  for (int type = 0; type < kAIServiceTypeCount; ++type) signs += serviceTypeSymbol(static_cast<AIServiceType>(type));
  return signs;
}

QString ConversationSectionsModel::signFamily() const {
  // The same for every drawer: looked up once.
  static const QString family = chooseSignFamily(drawerSigns());
  return family;
}

void ConversationSectionsModel::setConversations(QList<Conversation> sorted) {
  _all = std::move(sorted);
  _prepare();
  _apply(_buildRows());
}

void ConversationSectionsModel::setCurrentConversationId(std::optional<QString> id) {
  if (id == _currentId) return;
  _currentId = std::move(id);
  _apply(_buildRows());
}

void ConversationSectionsModel::setSearchQuery(const QString &query) {
  if (query == _query) return;
  _query = query;
  emit searchQueryChanged();
  _apply(_buildRows());
}

QString ConversationSectionsModel::emptyText() const {
  if (!_query.isEmpty() && _rows.isEmpty()) return QStringLiteral("No conversations found");
  if (_all.isEmpty()) return QStringLiteral("No conversations yet.\nStart chatting to see your history here.");
  return {};
}

void ConversationSectionsModel::refreshTimes() {
  _prepare();
  _apply(_buildRows());
}

void ConversationSectionsModel::_prepare() {
  _listed.clear();
  _listed.reserve(_all.size());
  QHash<QString, int> seen; // a repeated id still gets a key of its own
  for (const Conversation &c : _all) {
    const int n = seen[c.id()]++;
    _listed.append({c.title().toLower(), QStringLiteral("c:") + c.id() + (n ? QStringLiteral("#%1").arg(n) : QString()),
                    QStringLiteral("%1 messages • %2").arg(c.messageCount()).arg(formatRelativeTime(c.lastModified(), _clock))});
  }
}

std::optional<Conversation> ConversationSectionsModel::conversation(const QString &id) const {
  for (const Conversation &c : _all)
    if (c.id() == id) return c;
  return std::nullopt;
}

QList<ConversationSectionsModel::Row> ConversationSectionsModel::_buildRows() const {
  const QString needle = _query.toLower();
  // Groups in order of first appearance; inside a group the order of _all.
  QList<AIServiceType> order;
  std::map<AIServiceType, QList<qsizetype>> groups;
  for (qsizetype k = 0; k < _all.size(); ++k) {
    if (!needle.isEmpty() && !_listed[k].lowerTitle.contains(needle)) continue;
    const AIServiceType type = _all[k].aiServiceType();
    auto [it, added] = groups.try_emplace(type);
    if (added) order.append(type);
    it->second.append(k);
  }
  QList<Row> rows;
  for (AIServiceType type : order) {
    const auto &members = groups[type];
    Row header;
    header.header = true;
    header.key = QStringLiteral("h:") + aiServiceTypeName(type);
    header.label = QStringLiteral("%1 (%2)").arg(serviceTypeLabel(type)).arg(members.size());
    header.symbol = serviceTypeSymbol(type);
    rows.append(header);
    for (qsizetype k : members) {
      const Conversation *c = &_all[k];
      Row row;
      row.key = _listed[k].key;
      row.conversationId = c->id();
      row.title = c->title();
      row.subtitle = _listed[k].subtitle;
      row.pinned = c->isPinned();
      row.open = _currentId && *_currentId == c->id();
      row.symbol = serviceTypeSymbol(type);
      rows.append(row);
    }
  }
  return rows;
}

// Walks old and new rows together: a row that stays is updated in place, new
// ones are inserted, ones that left are removed, each run of neighbours in
// one change (clearing a search brings back a thousand rows at once, which
// the list takes far faster as one insertion than as a thousand). Filtering
// keeps the order, so a search keystroke is only removes or only inserts; a
// row that moved is removed here and inserted where it now stands.
void ConversationSectionsModel::_apply(const QList<Row> &rows) {
  const int before = _rows.size();
  QSet<QString> oldKeys;
  for (const Row &r : _rows) oldKeys.insert(r.key);

  int i = 0;
  for (int j = 0; j < rows.size();) {
    const Row &want = rows[j];
    const bool hasHere = i < _rows.size();
    if (hasHere && _rows[i].key == want.key) {
      if (!(_rows[i] == want)) {
        _rows[i] = want;
        emit dataChanged(index(i), index(i));
      }
      ++i;
      ++j;
    } else if (!oldKeys.contains(want.key) || !hasHere) {
      // Inserting before the row here leaves it here, so every following
      // new row joins the run (the row here is an old one, so a new row is
      // never it).
      int end = j + 1;
      while (end < rows.size() && (!hasHere || !oldKeys.contains(rows[end].key))) ++end;
      beginInsertRows({}, i, i + (end - j) - 1);
      _rows.insert(i, end - j, Row());
      std::copy(rows.begin() + j, rows.begin() + end, _rows.begin() + i);
      endInsertRows();
      i += end - j;
      j = end;
    } else {
      // The rows here left, or stand later now, up to the one wanted here
      // (it is further on: its key is an old one not yet passed): they go,
      // and come back when the walk reaches their new place.
      int last = i;
      while (last + 1 < _rows.size() && _rows[last + 1].key != want.key) ++last;
      for (int k = i; k <= last; ++k) oldKeys.remove(_rows[k].key);
      beginRemoveRows({}, i, last);
      _rows.erase(_rows.begin() + i, _rows.begin() + last + 1);
      endRemoveRows();
    }
  }
  if (i < _rows.size()) {
    beginRemoveRows({}, i, _rows.size() - 1);
    _rows.erase(_rows.begin() + i, _rows.end());
    endRemoveRows();
  }
  if (_rows.size() != before) emit countChanged();
  const QString empty = emptyText();
  if (empty != _emptyText) {
    _emptyText = empty;
    emit emptyTextChanged();
  }
}

int ConversationSectionsModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : _rows.size(); }

QVariant ConversationSectionsModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= _rows.size()) return {};
  const Row &r = _rows[index.row()];
  switch (role) {
  case KindRole: return r.header ? QStringLiteral("header") : QStringLiteral("conversation");
  case KeyRole: return r.key;
  case LabelRole: return r.label;
  case SymbolRole: return r.symbol;
  case ConversationIdRole: return r.conversationId;
  case TitleRole: return r.title;
  case SubtitleRole: return r.subtitle;
  case PinnedRole: return r.pinned;
  case OpenRole: return r.open;
  default: return {};
  }
}

QHash<int, QByteArray> ConversationSectionsModel::roleNames() const {
  return {{KindRole, "kind"},
          {KeyRole, "key"},
          {LabelRole, "label"},
          {SymbolRole, "symbol"},
          {ConversationIdRole, "conversationId"},
          {TitleRole, "title"},
          {SubtitleRole, "subtitle"},
          {PinnedRole, "pinned"},
          {OpenRole, "open"}};
}

} // namespace orvel
