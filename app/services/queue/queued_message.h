#pragma once
// One streamed request waiting in or running at the head of the message
// queue. A value: a retry is a copy with the next retry count.
#include "models/chat_message.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace orvel {

class ApiServiceBase;

struct QueuedMessage {
  QString message;
  std::shared_ptr<ApiServiceBase> service;
  int retryCount = 0; // 0 for the first attempt, 1..3 for retries
  bool isStreaming = true;
  QString id; // conversation id, "_", milliseconds since the epoch at enqueue
  QList<ChatMessage> history;
  std::function<void(const QString &)> onChunk;   // one piece to the caller
  std::function<void(const QString &)> onFailure; // the final failure piece ("ERROR: " + text)
  std::function<void()> onReset;                  // discards what was streamed so far

  QueuedMessage withRetryCount(int count) const {
    QueuedMessage copy = *this;
    copy.retryCount = count;
    return copy;
  }
};

} // namespace orvel
