#include "views/home/conversation_sections_model.h"

#include "views/home/relative_time.h"
#include "views/home/service_type_label.h"

#include <QHash>
#include <QSet>

#include <map>

namespace orvel {

ConversationSectionsModel::ConversationSectionsModel(const Clock &clock, QObject *parent)
    : QAbstractListModel(parent), _clock(clock) {
  _emptyText = emptyText();
}

void ConversationSectionsModel::setConversations(QList<Conversation> sorted) {
  _all = std::move(sorted);
  _apply(_buildRows());
}

void ConversationSectionsModel::setCurrentConversationId(std::optional<QString> id) {
  if (id == _currentId)
    return;
  _currentId = std::move(id);
  _apply(_buildRows());
}

void ConversationSectionsModel::setSearchQuery(const QString &query) {
  if (query == _query)
    return;
  _query = query;
  emit searchQueryChanged();
  _apply(_buildRows());
}

QString ConversationSectionsModel::emptyText() const {
  if (!_query.isEmpty() && _rows.isEmpty())
    return QStringLiteral("No conversations found");
  if (_all.isEmpty())
    return QStringLiteral("No conversations yet.\nStart chatting to see your history here.");
  return {};
}

void ConversationSectionsModel::refreshTimes() { _apply(_buildRows()); }

std::optional<Conversation> ConversationSectionsModel::conversation(const QString &id) const {
  for (const Conversation &c : _all)
    if (c.id() == id)
      return c;
  return std::nullopt;
}

QList<ConversationSectionsModel::Row> ConversationSectionsModel::_buildRows() const {
  const QString needle = _query.toLower();
  // Groups in order of first appearance; inside a group the order of _all.
  QList<AIServiceType> order;
  std::map<AIServiceType, QList<const Conversation *>> groups;
  for (const Conversation &c : _all) {
    if (!needle.isEmpty() && !c.title().toLower().contains(needle))
      continue;
    auto [it, added] = groups.try_emplace(c.aiServiceType());
    if (added)
      order.append(c.aiServiceType());
    it->second.append(&c);
  }
  QList<Row> rows;
  QHash<QString, int> seen; // a repeated id still gets a key of its own
  for (AIServiceType type : order) {
    const auto &members = groups[type];
    Row header;
    header.header = true;
    header.key = QStringLiteral("h:") + aiServiceTypeName(type);
    header.label = QStringLiteral("%1 (%2)").arg(serviceTypeLabel(type)).arg(members.size());
    header.symbol = serviceTypeSymbol(type);
    rows.append(header);
    for (const Conversation *c : members) {
      Row row;
      const int n = seen[c->id()]++;
      row.key = QStringLiteral("c:") + c->id() + (n ? QStringLiteral("#%1").arg(n) : QString());
      row.conversationId = c->id();
      row.title = c->title();
      row.subtitle = QStringLiteral("%1 messages • %2").arg(c->messageCount()).arg(formatRelativeTime(c->lastModified(), _clock));
      row.pinned = c->isPinned();
      row.open = _currentId && *_currentId == c->id();
      row.symbol = serviceTypeSymbol(type);
      rows.append(row);
    }
  }
  return rows;
}

// Walks old and new rows together: a row that stays is updated in place, a
// new one is inserted, one that left is removed. Filtering keeps the order,
// so a search keystroke is only removes or only inserts; a row that moved is
// removed here and inserted where it now stands.
void ConversationSectionsModel::_apply(const QList<Row> &rows) {
  const int before = _rows.size();
  QSet<QString> oldKeys;
  for (const Row &r : _rows)
    oldKeys.insert(r.key);

  int i = 0;
  for (int j = 0; j < rows.size();) {
    const Row &want = rows[j];
    if (i < _rows.size() && _rows[i].key == want.key) {
      if (!(_rows[i] == want)) {
        _rows[i] = want;
        emit dataChanged(index(i), index(i));
      }
      ++i;
      ++j;
    } else if (!oldKeys.contains(want.key) || i >= _rows.size()) {
      beginInsertRows({}, i, i);
      _rows.insert(i, want);
      endInsertRows();
      ++i;
      ++j;
    } else {
      // The row here left, or stands later now: it goes, and comes back
      // when the walk reaches its new place.
      oldKeys.remove(_rows[i].key);
      beginRemoveRows({}, i, i);
      _rows.removeAt(i);
      endRemoveRows();
    }
  }
  if (i < _rows.size()) {
    beginRemoveRows({}, i, _rows.size() - 1);
    _rows.erase(_rows.begin() + i, _rows.end());
    endRemoveRows();
  }
  if (_rows.size() != before)
    emit countChanged();
  const QString empty = emptyText();
  if (empty != _emptyText) {
    _emptyText = empty;
    emit emptyTextChanged();
  }
}

int ConversationSectionsModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : _rows.size(); }

QVariant ConversationSectionsModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= _rows.size())
    return {};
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
  return {{KindRole, "kind"},       {KeyRole, "key"},
          {LabelRole, "label"},     {SymbolRole, "symbol"},
          {ConversationIdRole, "conversationId"}, {TitleRole, "title"},
          {SubtitleRole, "subtitle"}, {PinnedRole, "pinned"},
          {OpenRole, "open"}};
}

} // namespace orvel
