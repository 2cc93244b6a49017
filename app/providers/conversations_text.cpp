/*
 * Turns the conversation lists into the stored record's text and back, spreading the
 * per-conversation work over a thread pool. Encoding renders each conversation's text in parallel,
 * builds the surrounding frame of braces, keys and separators while noting where each conversation
 * belongs, then sizes one buffer and copies frame slices and conversations into it in parallel.
 * Decoding finds the record's layout, reads every element span in parallel, and lets
 * ConversationsRecord::entriesOf assemble the results.
 */
#include "providers/conversations_text.h"

#include "core/json.h"
#include "models/conversation_text_writer.h"
#include "platform/keychain/large_buffer.h"

#include "core/parallel_for.h"

#include <algorithm>
#include <numeric>

namespace orvel {

namespace {

// f of every item, in order, worked out on this thread and the pool's free ones.
template <class Out, class In, class F> std::vector<Out> mapped(QThreadPool *pool, const std::vector<In> &items, F f) {
  // The output is sized before the loop, so each index writes only its own slot and no two workers
  // touch the same element.
  std::vector<Out> out(items.size());
  parallelFor(pool, qsizetype(items.size()), [&](qsizetype i) { out[std::size_t(i)] = f(items[std::size_t(i)]); });
  return out;
}

template <class In, class F> void each(QThreadPool *pool, std::vector<In> &items, F f) {
  parallelFor(pool, qsizetype(items.size()), [&](qsizetype i) { f(items[std::size_t(i)]); });
}

} // namespace

QString ConversationsText::encodeText(const Lists &lists, QThreadPool *pool, const ConversationsRecord::Members &extra) {
  // One member per type; a later list of the same type replaces an earlier
  // one in the first one's place, as assigning the member of a document does.
  std::vector<std::pair<AIServiceType, const QList<Conversation> *>> members;
  for (const auto &entry : lists) {
    const AIServiceType type = entry.first;
    // Lists of types A, B, A give two members: A pointing at the second A list, in the first one's
    // place, then B.
    auto it = std::find_if(members.begin(), members.end(), [type](const auto &m) { return m.first == type; });
    if (it != members.end()) it->second = &entry.second;
    else members.emplace_back(type, &entry.second);
  }
  std::vector<const Conversation *> all;
  for (const auto &[type, list] : members)
    for (const Conversation &c : *list) all.push_back(&c);
  const std::vector<QString> parts = mapped<QString>(pool, all, [](const Conversation *c) {
    // This is only a reservation estimate, so a wrong guess costs a reallocation, not correctness:
    // two messages of 100 characters give 200 + 420 + 420 = 1040.
    qsizetype size = 200;
    for (const ChatMessage &m : c->messages()) size += m.content.size() + 320;
    QString text;
    text.reserve(size);
    ConversationTextWriter::appendConversation(text, *c);
    return text;
  });

  // The frame, then every part copied to its place in one buffer.
  QString frame;
  // Each piece stands for the frame slice from frameBegin to frameEnd followed by one
  // conversation's text, and at is where that slice starts in the output.
  struct Piece {
    qsizetype frameBegin, frameEnd; // frame text before the part
    qsizetype part;                 // -1: none
    qsizetype at = 0;
  };
  std::vector<Piece> pieces;
  qsizetype pending = 0; // frame text not yet given to a piece
  const auto piece = [&](qsizetype part) {
    // The frame written since the last piece becomes this piece's leading slice, so the pieces
    // together cover the frame exactly once.
    pieces.push_back({pending, frame.size(), part});
    pending = frame.size();
  };
  frame += QLatin1Char('{');
  qsizetype index = 0;
  for (std::size_t m = 0; m < members.size(); ++m) {
    if (m) frame += QLatin1Char(',');
    ConversationTextWriter::appendText(frame, aiServiceTypeToText(members[m].first));
    frame += QLatin1String(":[");
    for (qsizetype i = 0; i < members[m].second->size(); ++i) {
      if (i) frame += QLatin1Char(',');
      // Parts are numbered in the same member and list order in which all was filled, so index n
      // names parts[n].
      piece(index++);
    }
    frame += QLatin1Char(']');
  }
  // Members written as they were given, after the lists.
  for (std::size_t m = 0; m < extra.size(); ++m) {
    // A comma goes before every extra member except a first one with no lists before it.
    if (m || !members.empty()) frame += QLatin1Char(',');
    ConversationTextWriter::appendText(frame, extra[m].key);
    frame += QLatin1Char(':');
    frame += extra[m].valueText;
  }
  frame += QLatin1Char('}');
  // The last piece has no part and carries only the closing frame text after the final
  // conversation.
  piece(-1);

  qsizetype size = 0;
  for (Piece &p : pieces) {
    // This is a running offset: a first piece with a 10-character slice and a 50-character part
    // starts at 0, and the next one starts at 60.
    p.at = size;
    size += p.frameEnd - p.frameBegin + (p.part >= 0 ? parts[std::size_t(p.part)].size() : 0);
  }
  QString out = LargeBuffer::text(size);
  QChar *const data = out.data();
  // Every piece writes its own range from at up to the next piece's at, so the parallel copies
  // never overlap and together fill all size characters.
  each(pool, pieces, [&frame, &parts, data](Piece &p) {
    QChar *to = std::copy(frame.constData() + p.frameBegin, frame.constData() + p.frameEnd, data + p.at);
    if (p.part >= 0) std::copy(parts[std::size_t(p.part)].constBegin(), parts[std::size_t(p.part)].constEnd(), to);
  });
  return out;
}

std::string ConversationsText::encode(const Lists &lists, QThreadPool *pool, const ConversationsRecord::Members &extra) {
  return encodeText(lists, pool, extra).toStdString();
}

std::optional<ConversationsRecord::Entries> ConversationsText::decode(QStringView text, QThreadPool *pool) {
  const std::optional<ConversationsLayout> layout = ConversationsLayout::of(text);
  // Text whose layout cannot be found gives no entries at all, not a partial result.
  if (!layout) return std::nullopt;
  struct Piece {
    ConversationsLayout::Span span;
    bool isListElement;
  };
  std::vector<Piece> pieces;
  for (const ConversationsLayout::Member &member : layout->members)
    for (const ConversationsLayout::Span &span : member.elements) pieces.push_back({span, member.isList});
  std::vector<ConversationsRecord::PieceRead> reads =
      mapped<ConversationsRecord::PieceRead>(pool, pieces, [text](const Piece &p) {
        // Each element span is converted to UTF-8 because readPiece reads bytes through a
        // string_view; the buffer lives only during that call.
        const QByteArray utf8 = text.sliced(p.span.begin, p.span.end - p.span.begin).toUtf8();
        return ConversationsRecord::readPiece(std::string_view(utf8.constData(), std::size_t(utf8.size())), p.isListElement);
      });
  // The lambda hands entriesOf the raw text of any span it needs beyond the decoded pieces.
  return ConversationsRecord::entriesOf(*layout, std::move(reads), [text](ConversationsLayout::Span span) {
    return text.sliced(span.begin, span.end - span.begin).toString();
  });
}

} // namespace orvel
