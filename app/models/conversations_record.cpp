#include "models/conversations_record.h"

namespace orvel {

Json ConversationsRecord::toJson(const std::vector<std::pair<AIServiceType, QList<Conversation>>> &lists) {
  Json record = Json::object();
  for (const auto &[type, conversations] : lists) {
    Json list = Json::array();
    list.get_ref<Json::array_t &>().reserve(std::size_t(conversations.size()));
    for (const Conversation &c : conversations) list.push_back(c.toJson());
    record[aiServiceTypeToText(type).toStdString()] = std::move(list);
  }
  return record;
}

std::string ConversationsRecord::toJsonText(const std::vector<std::pair<AIServiceType, QList<Conversation>>> &lists) {
  return orvel::toJsonText(toJson(lists));
}

ConversationsRecord::PieceRead ConversationsRecord::readPiece(std::string_view utf8, bool isListElement) {
  const std::optional<Json> value = parseJson(utf8);
  if (!value) return {};
  PieceRead read{true, std::nullopt};
  if (!isListElement || !value->is_object()) return read;
  try {
    read.conversation = Conversation::fromJson(*value);
  } catch (const std::exception &) {
    // a damaged conversation is left out
  }
  return read;
}

std::optional<ConversationsRecord::Entries> ConversationsRecord::entriesOf(const ConversationsLayout &layout,
                                                                           std::vector<PieceRead> reads) {
  Entries entries;
  std::size_t next = 0;
  for (const ConversationsLayout::Member &member : layout.members) {
    if (member.isList) entries.push_back({QString::fromStdString(member.key), {}});
    for (std::size_t i = 0; i < member.elements.size(); ++i, ++next) {
      if (next >= reads.size() || !reads[next].isJson) return std::nullopt;
      if (member.isList && reads[next].conversation) entries.back().conversations.push_back(std::move(*reads[next].conversation));
    }
  }
  return entries;
}

std::optional<ConversationsRecord::Entries> ConversationsRecord::fromJsonText(std::string_view text) {
  const std::optional<ConversationsLayout> layout = ConversationsLayout::of(text);
  if (!layout) return std::nullopt;
  std::vector<PieceRead> reads;
  for (const ConversationsLayout::Member &member : layout->members) {
    for (const ConversationsLayout::Span &span : member.elements) {
      reads.push_back(readPiece(text.substr(std::size_t(span.begin), std::size_t(span.end - span.begin)), member.isList));
      if (!reads.back().isJson) return std::nullopt;
    }
  }
  return entriesOf(*layout, std::move(reads));
}

ConversationsRecord::Entries ConversationsRecord::fromJson(const Json &record) {
  Entries entries;
  if (!record.is_object()) return entries;
  for (auto it = record.begin(); it != record.end(); ++it) {
    if (!it->is_array()) continue;
    Entry entry{QString::fromStdString(it.key()), {}};
    for (const Json &element : *it) {
      if (!element.is_object()) continue;
      try {
        entry.conversations.push_back(Conversation::fromJson(element));
      } catch (const std::exception &) {
      }
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

} // namespace orvel
