#pragma once
// Carries opaque messages on named channels between the host and App.
//
// This interface is the boundary between the host executable and libApp.so:
// both sides compile it from this header, the host owns the implementation
// and App only calls through it. Keep it to pure virtual functions over Qt
// value types and std::function, never delete it from the other side, and
// never dynamic_cast it.
#include <QByteArray>
#include <QString>

#include <functional>

namespace orvel {

class BinaryMessenger {
public:
  // Receives the peer's reply; an empty reply means no handler answered.
  using ReplyCallback = std::function<void(const QByteArray &reply)>;
  // Receives a message and the one-shot reply to it. Later calls of reply
  // are ignored; a reply dropped uncalled answers empty.
  using MessageHandler = std::function<void(const QByteArray &message, ReplyCallback reply)>;

  virtual ~BinaryMessenger() = default;

  // Sends a copy of message to the peer's handler of channel. While the
  // messenger lives, onReply (may be empty) is called exactly once, from the
  // event loop, never inside send().
  virtual void send(const QString &channel, const QByteArray &message, ReplyCallback onReply) = 0;
  // Installs the handler for messages that the peer sends on channel,
  // replacing any earlier one; an empty handler removes it.
  virtual void setMessageHandler(const QString &channel, MessageHandler handler) = 0;

protected:
  BinaryMessenger() = default;
  BinaryMessenger(const BinaryMessenger &) = delete;
  BinaryMessenger &operator=(const BinaryMessenger &) = delete;
};

} // namespace orvel
