#include "providers/recent_changes.h"

#include "core/json.h"
#include "models/conversations_record.h"
#include "providers/conversations_text.h"
#include "providers/providers_log.h"
#include "services/storage/enhanced_secure_storage.h"
#include "services/storage/storage_keys.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace orvel {

namespace {

QString recordKey() { return QString::fromLatin1(storage_keys::kRecentConversations); }

// Conversations are values: one that was not replaced still shares its
// message list with the written snapshot.
bool unchanged(const Conversation &a, const Conversation &b) {
  return a.messages().constData() == b.messages().constData() && a.messages().size() == b.messages().size() &&
         a.title() == b.title() && a.isPinned() == b.isPinned() && a.lastModified() == b.lastModified() &&
         a.aiServiceType() == b.aiServiceType();
}

QList<Conversation> &listOf(RecentChanges::Lists &lists, AIServiceType type) {
  auto it = std::find_if(lists.begin(), lists.end(), [type](const auto &p) { return p.first == type; });
  if (it != lists.end()) return it->second;
  lists.emplace_back(type, QList<Conversation>());
  return lists.back().second;
}

Conversation withReply(const Conversation &conversation, const QString &content) {
  QList<ChatMessage> messages = conversation.messages();
  if (messages.isEmpty() || messages.back().type != MessageType::ai) return conversation;
  messages.back().content = content;
  Conversation::Changes changes;
  changes.messages = std::move(messages);
  return conversation.copyWith(changes);
}

} // namespace

bool RecentChanges::Record::isEmpty() const {
  return removed.isEmpty() &&
         std::all_of(conversations.begin(), conversations.end(), [](const auto &p) { return p.second.isEmpty(); });
}

RecentChanges::Record RecentChanges::between(const Lists &written, const Lists &now, const std::optional<Reply> &reply) {
  QHash<QString, const Conversation *> before;
  for (const auto &[type, list] : written)
    for (const Conversation &c : list) before.insert(c.id(), &c);
  Record record;
  QSet<QString> present;
  for (const auto &[type, list] : now) {
    QList<Conversation> changed;
    for (const Conversation &c : list) {
      present.insert(c.id());
      const bool isReply = reply && c.id() == reply->conversationId;
      if (isReply) {
        changed.push_back(withReply(c, reply->content));
        continue;
      }
      const Conversation *old = before.value(c.id());
      if (!old || !unchanged(*old, c)) changed.push_back(c);
    }
    if (!changed.isEmpty()) record.conversations.emplace_back(type, std::move(changed));
  }
  for (auto it = before.cbegin(); it != before.cend(); ++it)
    if (!present.contains(it.key())) record.removed.push_back(it.key());
  record.removed.sort();
  return record;
}

bool RecentChanges::applyTo(Lists &lists, const Record &record) {
  bool changedAny = false;
  if (!record.removed.isEmpty()) {
    const QSet<QString> removed(record.removed.begin(), record.removed.end());
    for (auto &[type, list] : lists)
      changedAny |= list.removeIf([&](const Conversation &c) { return removed.contains(c.id()); }) > 0;
  }
  for (const auto &[type, list] : record.conversations) {
    // Backwards, so that the new ones keep their order at the front.
    for (auto it = list.crbegin(); it != list.crend(); ++it) {
      const Conversation &recent = *it;
      Conversation *stored = nullptr;
      for (auto &[storedType, storedList] : lists) {
        for (Conversation &c : storedList)
          if (c.id() == recent.id()) stored = &c;
        if (stored) break;
      }
      if (!stored) {
        listOf(lists, type).prepend(recent);
        changedAny = true;
        continue;
      }
      // An earlier version's record: a conversation changed after it stays.
      if (record.sequence == 0 && stored->lastModified() > recent.lastModified()) continue;
      *stored = recent;
      changedAny = true;
    }
  }
  return changedAny;
}

QString RecentChanges::encode(const Record &record) {
  Json removed = Json::array();
  for (const QString &id : record.removed) removed.push_back(id.toStdString());
  return QStringLiteral("{\"sequence\":") + QString::number(record.sequence) + QStringLiteral(",\"removed\":") +
         toJsonQString(removed) + QStringLiteral(",\"conversations\":") + ConversationsText::encodeText(record.conversations) +
         QLatin1Char('}');
}

std::optional<RecentChanges::Record> RecentChanges::decode(QStringView text) {
  const std::optional<Json> json = parseJsonObject(text.toString());
  if (!json) return std::nullopt;
  const auto conversations = json->find("conversations");
  const auto removed = json->find("removed");
  if (conversations == json->end() || !conversations->is_object()) return std::nullopt;
  if (removed != json->end() && !removed->is_array()) return std::nullopt;
  const auto sequence = json->find("sequence");
  if (sequence != json->end() && !sequence->is_number_unsigned()) return std::nullopt;
  Record record;
  if (sequence != json->end()) record.sequence = sequence->get<quint64>();
  try {
    for (ConversationsRecord::Entry &entry : ConversationsRecord::fromJson(*conversations))
      if (!entry.conversations.isEmpty())
        listOf(record.conversations, aiServiceTypeFromText(entry.key)).append(std::move(entry.conversations));
  } catch (...) {
    return std::nullopt;
  }
  if (removed != json->end())
    for (const Json &id : *removed)
      if (id.is_string()) record.removed.push_back(QString::fromStdString(id.get<std::string>()));
  return record;
}

RecentChanges::RecentChanges(HistoryWriter &writer, QObject *parent) : QObject(parent), _writer(writer) {}

QCoro::Task<QString> RecentChanges::_encode(QPointer<RecentChanges> self, Record record) {
  QString text = co_await QtConcurrent::run([record = std::move(record)]() { return encode(record); });
  // Marked before the write: a write cut short may still have landed.
  if (self) self->_mayBeStored = true;
  co_return text;
}

void RecentChanges::write(Record record) {
  _running = true;
  ++_outstanding;
  QPointer<RecentChanges> self(this);
  if (record.isEmpty()) {
    _writer.remove(recordKey(), [self](const HistoryWriter::Outcome &outcome) {
      if (self) self->_done(outcome, /*removal=*/true);
    });
    return;
  }
  _writer.write(
      recordKey(), [self, record = std::move(record)] { return _encode(self, record); },
      [self](const HistoryWriter::Outcome &outcome) {
        if (self) self->_done(outcome, /*removal=*/false);
      });
}

void RecentChanges::remove() { write(Record()); }

QCoro::Task<bool> RecentChanges::flush() {
  QPointer<RecentChanges> self(this);
  while (self && _running) co_await qCoro(this, &RecentChanges::idle);
  const bool ok = self ? _lastOk : false;
  co_return ok;
}

void RecentChanges::_done(const HistoryWriter::Outcome &outcome, bool removal) {
  --_outstanding;
  if (outcome.replaced) {
    if (_outstanding > 0) return;
    _running = false;
    emit idle();
    return;
  }
  const bool ok = outcome.ok;
  if (removal) {
    if (ok) _mayBeStored = false;
    _state = ok ? SaveState() : SaveState::removalRefused();
  } else {
    _lastWriteMillis = outcome.millis;
    _state = ok ? SaveState() : SaveState::of(outcome.failure.value_or(WriteFailure()));
    if (!ok) qCWarning(lcProviders) << "the recent conversations were not saved";
  }
  _lastOk = ok;
  if (_outstanding > 0) return;
  _running = false;
  emit idle();
}

} // namespace orvel
