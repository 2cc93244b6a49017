#pragma once
#include <QString>

namespace orvel {

// One piece of a streamed reply on the queue's per-message channel.
struct StreamingResponse {
  QString messageId;
  QString chunk;
};

} // namespace orvel
