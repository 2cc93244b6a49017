#pragma once
// Two connected messenger ends in one process: what one end sends reaches the
// handler the other end installed. The host keeps hostEnd() and hands
// appEnd() to App. Every message and reply is copied and delivered from the
// event loop; once the messenger is destroyed nothing more is delivered.
#include "platform/channels/binary_messenger.h"

#include <memory>

namespace orvel {

class InProcessMessenger {
public:
  InProcessMessenger();
  ~InProcessMessenger();
  InProcessMessenger(const InProcessMessenger &) = delete;
  InProcessMessenger &operator=(const InProcessMessenger &) = delete;

  BinaryMessenger &hostEnd();
  BinaryMessenger &appEnd();

private:
  struct Handlers;
  class End;

  std::shared_ptr<Handlers> _handlers;
  std::unique_ptr<End> _hostEnd;
  std::unique_ptr<End> _appEnd;
};

} // namespace orvel
