// The queue and a media service the user stopped while its retry waited.
#include "services/queue/message_queue_handler.h"

#include "support/virtual_time.h"
#include "unit/services/api/scripted_service.h"
#include "support/stream_collector.h"

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;

namespace {

// Records a stop in a flag that isGenerationCancelled reports, so the queue can see the stop after
// the scripted call has already finished.
class StoppableService : public ScriptedService {
public:
  StoppableService() : ScriptedService(AIServiceType::gptImage1) {}
  void cancelGeneration() override { stopped = true; }
  bool isGenerationCancelled() const override { return stopped; }
  bool stopped = false;
};

} // namespace

TEST(StoppedMediaQueueTest, AGenerationStoppedWhileItsRetryWaitsIsNotSentAgain) {
  VirtualTime time;
  MessageQueueHandler queue{time.timers()};
  auto service = std::make_shared<StoppableService>();
  // The call sends one progress piece, then a 503 error, then closes; the error is what leads the
  // queue to schedule a retry.
  service->script = [](ScriptedService::Call &call) {
    call.controller->add(QStringLiteral("Generating image with GPT Image 1..."));
    call.controller->addError(Exception(QStringLiteral("GPT Image API Error (503): busy")));
    call.controller->close();
  };
  StreamCollector reply(queue.enqueueStreamingMessage(QStringLiteral("a lighthouse"), service, QStringLiteral("conv"), {}));
  // One call made and no current service means the first attempt is over and the retry is waiting
  // on its timer.
  ASSERT_TRUE(waitUntil([&] { return service->calls.size() == 1 && queue.currentService() == nullptr; }));
  pumpEvents();

  service->cancelGeneration(); // the stop lands during the 1 s wait
  // Eight seconds is far past the wait, so the retry timer has fired; if the queue did not check
  // the stop, the call count would reach 2.
  time.advance(std::chrono::seconds(8));
  pumpEvents();
  EXPECT_TRUE(reply.waitDone());
  EXPECT_EQ(service->calls.size(), 1u) << "a retry would start a new, paid generation";
  EXPECT_EQ(reply.pieces(), QStringList{"Generating image with GPT Image 1..."}) << "no error piece after a stop";
  EXPECT_FALSE(queue.isProcessing());
  queue.dispose();
  service->dispose();
}
