#include "providers/conversations_text.h"

#include "core/json.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

namespace orvel {

namespace {

template <class Text> Text joined(const std::vector<std::pair<AIServiceType, QList<Conversation>>> &lists,
                                 Text (*encodeOne)(const Conversation &), Text (*keyText)(const std::string &), QThreadPool *pool) {
  std::vector<const Conversation *> all;
  for (const auto &[type, list] : lists)
    for (const Conversation &c : list) all.push_back(&c);
  auto one = [encodeOne](const Conversation *c) { return encodeOne(*c); };
  const QList<Text> parts = pool ? QtConcurrent::blockingMapped<QList<Text>>(pool, all, one)
                                 : QtConcurrent::blockingMapped<QList<Text>>(all, one);

  std::size_t size = 2;
  for (const Text &p : parts) size += std::size_t(p.size()) + 1;
  Text out;
  out.reserve(decltype(out.size())(size + lists.size() * 32));
  out += '{';
  // One member per type; a later list of the same type replaces an earlier
  // one in the first one's place, as assigning the member of a document does.
  std::vector<std::pair<std::string, std::pair<qsizetype, qsizetype>>> members; // key, [first, end) in parts
  qsizetype index = 0;
  for (const auto &[type, list] : lists) {
    std::string key = toJsonText(Json(aiServiceTypeToText(type).toStdString()));
    const auto range = std::make_pair(index, index + list.size());
    index += list.size();
    auto it = std::find_if(members.begin(), members.end(), [&key](const auto &m) { return m.first == key; });
    if (it != members.end()) it->second = range;
    else members.emplace_back(std::move(key), range);
  }
  for (std::size_t m = 0; m < members.size(); ++m) {
    if (m) out += ',';
    out += keyText(members[m].first);
    out += ':';
    out += '[';
    for (qsizetype i = members[m].second.first; i < members[m].second.second; ++i) {
      if (i != members[m].second.first) out += ',';
      out += parts[i];
    }
    out += ']';
  }
  out += '}';
  return out;
}

std::string bytesOf(const Conversation &c) { return toJsonText(c.toJson()); }
QString textOf(const Conversation &c) { return QString::fromStdString(toJsonText(c.toJson())); }
std::string sameKey(const std::string &key) { return key; }
QString keyAsText(const std::string &key) { return QString::fromStdString(key); }

} // namespace

std::string ConversationsText::encode(const std::vector<std::pair<AIServiceType, QList<Conversation>>> &lists, QThreadPool *pool) {
  return joined<std::string>(lists, bytesOf, sameKey, pool);
}

QString ConversationsText::encodeText(const std::vector<std::pair<AIServiceType, QList<Conversation>>> &lists, QThreadPool *pool) {
  return joined<QString>(lists, textOf, keyAsText, pool);
}

} // namespace orvel
