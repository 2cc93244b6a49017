/*
 * Replaces the content of every empty AI reply, in each conversation list, with the stopped-reply
 * text, and rebuilds only the conversations that hold such a reply.
 */
#include "providers/stopped_replies.h"

#include <algorithm>

namespace orvel {

namespace {

bool isEmptyReply(const ChatMessage &m) {
  return m.type == MessageType::ai && m.content.isEmpty() && !m.imagePath && !m.videoPath && !m.mediaUrl && !m.imageBytes &&
         !m.isImageMessage.value_or(false) && !m.isVideoMessage.value_or(false);
}

} // namespace

QString StoppedReplies::text() { return QStringLiteral("[Generation stopped]"); }

bool StoppedReplies::markEmpty(Lists &lists) {
  bool markedAny = false;
  for (auto &[type, list] : lists) {
    for (qsizetype i = 0; i < list.size(); ++i) {
      const QList<ChatMessage> &messages = list[i].messages();
      // Conversations with no empty reply are skipped, so their message lists are neither copied
      // nor replaced.
      if (std::none_of(messages.begin(), messages.end(), isEmptyReply)) continue;
      QList<ChatMessage> marked = messages;
      for (ChatMessage &m : marked)
        if (isEmptyReply(m)) m.content = text();
      // The whole message list is swapped in, with the empty replies marked and every other
      // message unchanged.
      Conversation::Changes changes;
      changes.messages = std::move(marked);
      list[i] = list[i].copyWith(changes);
      markedAny = true;
    }
  }
  return markedAny;
}

} // namespace orvel
