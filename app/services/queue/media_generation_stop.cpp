/*
 * Stops a media generation and its queued request together: the service is cancelled first, and
 * any exception it throws is held until the queue is cancelled, then rethrown.
 */
#include "services/queue/media_generation_stop.h"

#include "services/api/api_service_base.h"
#include "services/queue/message_queue_handler.h"

#include <exception>

namespace orvel {

void stopMediaGeneration(ApiServiceBase *mediaService, MessageQueueHandler &queue) {
  std::exception_ptr failure;
  if (mediaService) {
    try {
      mediaService->cancelGeneration();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (queue.isProcessing() || queue.queueLength() > 0) queue.cancelCurrentStream();
  if (failure) std::rethrow_exception(failure);
}

} // namespace orvel
