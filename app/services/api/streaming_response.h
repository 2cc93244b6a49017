#pragma once
#include <QString>

namespace orvel {

// One piece of a streamed reply on the queue's per-message channel.
struct StreamingResponse {
  QString messageId;
  QString chunk;
  // The queue's final failure: chunk is then "ERROR: " + a user-facing text.
  // Carried beside the text so a reply that itself begins "ERROR: " stays a reply.
  bool isFailure = false;
};

} // namespace orvel
