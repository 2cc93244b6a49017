#pragma once
// The stop button while an image or video is generated: the media service
// stops its own work (the GPT image service closes its connections at
// once) and the queue drops the request that streams it, so the closed
// connection is not taken for a failure to retry: nothing is generated,
// or paid for, again.
namespace orvel {

class ApiServiceBase;
class MessageQueueHandler;

// Cancels mediaService (when given), then the queue's running and waiting
// requests (when any). An exception of cancelGeneration is passed on once
// the queue is stopped.
void stopMediaGeneration(ApiServiceBase *mediaService, MessageQueueHandler &queue);

} // namespace orvel
