/*
 * Converts between ConversationLists and the stored record, which has one member per model type.
 * Writing builds a Json document from each Conversation::toJson. Reading either walks a decoded
 * document, in fromJson, or parses each ConversationsLayout piece on its own: readPiece runs per
 * span in member and element order, then entriesOf matches the reads back up in that same order.
 * Members that name no model type keep their value's text.
 */
#include "models/conversations_record.h"

namespace orvel {

Json ConversationsRecord::toJson(const ConversationLists &lists) {
  Json record = Json::object();
  for (const auto &[type, conversations] : lists) {
    Json list = Json::array();
    list.get_ref<Json::array_t &>().reserve(std::size_t(conversations.size()));
    for (const Conversation &c : conversations) list.push_back(c.toJson());
    // Assignment by key means a later entry of the same type replaces an earlier one.
    record[aiServiceTypeToText(type).toStdString()] = std::move(list);
  }
  return record;
}

std::string ConversationsRecord::toJsonText(const ConversationLists &lists) { return orvel::toJsonText(toJson(lists)); }

ConversationsRecord::PieceRead ConversationsRecord::readPiece(std::string_view utf8, bool isListElement) {
  const std::optional<Json> value = parseJson(utf8);
  if (!value) return {};
  PieceRead read{true, std::nullopt};
  // A piece that is JSON but no object, or any piece of a member that is no list, counts as JSON
  // without yielding a conversation.
  if (!isListElement || !value->is_object()) return read;
  // A conversation whose reading throws leaves conversation empty, so entriesOf counts it as
  // unread instead of failing the record.
  try {
    read.conversation = Conversation::fromJson(*value);
  } catch (const std::exception &) {
    // a damaged conversation is left out
  }
  return read;
}

bool ConversationsRecord::keepsText(QStringView key) { return !aiServiceTypeNamedBy(key).has_value(); }

std::optional<ConversationsRecord::Entries>
ConversationsRecord::entriesOf(const ConversationsLayout &layout, std::vector<PieceRead> reads,
                               const std::function<QString(ConversationsLayout::Span)> &textOf) {
  Entries entries;
  std::size_t next = 0;
  for (const ConversationsLayout::Member &member : layout.members) {
    Entry entry{QString::fromStdString(member.key), {}, member.isList, 0, {}};
    // next walks the reads in the same flat order that fromJsonText fills them in. A missing read
    // or one that is no JSON rejects the record. The piece of a member that is no list is only
    // checked, never stored.
    for (std::size_t i = 0; i < member.elements.size(); ++i, ++next) {
      if (next >= reads.size() || !reads[next].isJson) return std::nullopt;
      if (!member.isList) continue;
      if (reads[next].conversation) entry.conversations.push_back(std::move(*reads[next].conversation));
      else ++entry.unread;
    }
    // textOf is called only for members that keep their text, so the conversion is skipped for
    // model types.
    if (keepsText(entry.key)) entry.text = textOf(member.value);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<ConversationsRecord::Entries> ConversationsRecord::fromJsonText(std::string_view text) {
  const std::optional<ConversationsLayout> layout = ConversationsLayout::of(text);
  if (!layout) return std::nullopt;
  std::vector<PieceRead> reads;
  for (const ConversationsLayout::Member &member : layout->members) {
    for (const ConversationsLayout::Span &span : member.elements) {
      // Reading stops at the first piece that is no JSON, and the whole text is rejected.
      reads.push_back(readPiece(text.substr(std::size_t(span.begin), std::size_t(span.end - span.begin)), member.isList));
      if (!reads.back().isJson) return std::nullopt;
    }
  }
  // entriesOf runs before this function returns, while the view captured by the lambda is still
  // valid.
  return entriesOf(*layout, std::move(reads), [text](ConversationsLayout::Span span) {
    const std::string_view piece = text.substr(std::size_t(span.begin), std::size_t(span.end - span.begin));
    return QString::fromUtf8(piece.data(), qsizetype(piece.size()));
  });
}

ConversationsRecord::Entries ConversationsRecord::fromJson(const Json &record) {
  Entries entries;
  if (!record.is_object()) return entries;
  for (auto it = record.begin(); it != record.end(); ++it) {
    Entry entry{QString::fromStdString(it.key()), {}, it->is_array(), 0, {}};
    // Here the kept text is encoded again from the decoded value rather than copied from stored
    // bytes.
    if (keepsText(entry.key)) entry.text = QString::fromStdString(orvel::toJsonText(*it));
    if (!entry.isList) {
      entries.push_back(std::move(entry));
      continue;
    }
    for (const Json &element : *it) {
      if (!element.is_object()) {
        ++entry.unread;
        continue;
      }
      try {
        entry.conversations.push_back(Conversation::fromJson(element));
      } catch (const std::exception &) {
        ++entry.unread;
      }
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

} // namespace orvel
