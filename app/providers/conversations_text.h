#pragma once
// The stored conversations record as text, byte for byte what encoding the
// whole document gives, written one conversation at a time: no document of
// tens of megabytes is built and freed, and conversations encode in
// parallel on the worker pool.
#include "models/conversation.h"

#include <QString>

class QThreadPool;

#include <string>
#include <utility>
#include <vector>

namespace orvel {

class ConversationsText {
public:
  ConversationsText() = delete;
  // Runs on a worker thread: blocks while the pool encodes.
  // pool: where the conversations encode (none: the global pool).
  static std::string encode(const std::vector<std::pair<AIServiceType, QList<Conversation>>> &lists, QThreadPool *pool = nullptr);
  // The same text as the store takes it (the UTF-16 conversion done in
  // parallel too).
  static QString encodeText(const std::vector<std::pair<AIServiceType, QList<Conversation>>> &lists, QThreadPool *pool = nullptr);
};

} // namespace orvel
