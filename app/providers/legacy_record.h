#pragma once
// The record an earlier version kept its conversations in, never written
// now: read once the history has loaded, imported into "conv_all" marked by
// the hash of its text (so a failed removal never imports it twice), and
// removed, with the chat history before it, once "conv_all" holds it.
#include "models/conversation_lists.h"
#include "providers/record_read.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace orvel {

class LegacyRecord {
public:
  struct Stored {
    // Its conversations, each under the model of its first AI reply.
    ConversationLists lists;
    // Of its text; empty when it holds nothing to import (no JSON object).
    QString hash;
  };

  static QCoro::Task<RecordRead<Stored>> read();
  // True when the legacy record is gone.
  static QCoro::Task<bool> remove();
};

} // namespace orvel
