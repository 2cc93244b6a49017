#pragma once
// A conversation still titled with its model's default ("Claude Chat") gets
// its title from its messages, at start-up and as soon as its first reply
// has landed, so the drawer tells conversations apart. Its time of change
// stays: the user changed nothing.
#include "models/conversation.h"

#include <optional>

namespace orvel {

// The conversation with its new title; none when it keeps the one it has
// (not a default title, no messages, or the same title again).
std::optional<Conversation> withTitleFromMessages(const Conversation &conversation);

} // namespace orvel
