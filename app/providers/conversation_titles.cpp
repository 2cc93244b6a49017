/*
 * Gives a conversation whose title ends in " Chat" and which has messages a title generated from
 * them, or none when that title trims to empty or matches the current one.
 */
#include "providers/conversation_titles.h"

namespace orvel {

std::optional<Conversation> withTitleFromMessages(const Conversation &conversation) {
  if (!conversation.title().endsWith(QLatin1String(" Chat")) || conversation.messages().isEmpty()) return std::nullopt;
  const QString title = Conversation::generateTitleFromMessages(conversation.messages(), conversation.aiServiceType()).trimmed();
  if (title.isEmpty() || title == conversation.title()) return std::nullopt;
  Conversation::Changes changes;
  changes.title = title;
  return conversation.copyWith(changes);
}

} // namespace orvel
