#pragma once
// The stored conversations record as text, both ways, with the work spread
// over a thread pool. Writing: byte for byte what encoding the whole
// document gives, written one conversation at a time straight as text (no
// document of tens of megabytes is built and freed). Reading: the record's
// layout is found in one pass, then its conversations decode in parallel,
// with the results of ConversationsRecord::fromJsonText.
#include "models/conversation_lists.h"
#include "models/conversation.h"
#include "models/conversations_record.h"

#include <QString>

class QThreadPool;

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvel {

class ConversationsText {
public:
  using Lists = ConversationLists;

  ConversationsText() = delete;
  // These run on a worker thread (any thread but the event loop's): the
  // calling thread does the work, helped by the threads of pool that are free
  // (none given: the global pool's). They never wait for queued work, so a
  // task of pool may call them.
  // extra: members written after the lists, as given.
  static QString encodeText(const Lists &lists, QThreadPool *pool = nullptr, const ConversationsRecord::Members &extra = {});
  // The same text in UTF-8.
  static std::string encode(const Lists &lists, QThreadPool *pool = nullptr, const ConversationsRecord::Members &extra = {});
  static std::optional<ConversationsRecord::Entries> decode(QStringView text, QThreadPool *pool = nullptr);
};

} // namespace orvel
