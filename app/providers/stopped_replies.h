#pragma once
// A reply stored while its placeholder was still empty (the run ended before
// any text came, or before what came was saved) reads as a stopped reply,
// not as a blank bubble.
#include "models/conversation_lists.h"
#include "models/conversation.h"

#include <utility>
#include <vector>

namespace orvel {

class StoppedReplies {
public:
  using Lists = ConversationLists;

  StoppedReplies() = delete;
  // The text a stop leaves in an empty reply.
  static QString text();
  // Every AI message with no text and no media gets the stop's text; true
  // when any did. Message lists that need no change stay shared.
  static bool markEmpty(Lists &lists);
};

} // namespace orvel
