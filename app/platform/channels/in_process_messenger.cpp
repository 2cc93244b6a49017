#include "platform/channels/in_process_messenger.h"

#include "platform/channels/queued_call.h"

#include <QHash>

#include <array>

namespace orvel {

struct InProcessMessenger::Handlers {
  // Indexed by the end that installed them.
  std::array<QHash<QString, BinaryMessenger::MessageHandler>, 2> byEnd;
};

namespace {

using ReplyCallback = BinaryMessenger::ReplyCallback;

// A deep copy, so no buffer is shared across the boundary.
QByteArray copyOf(const QByteArray &bytes) { return QByteArray(bytes.constData(), bytes.size()); }

void deliverReply(const std::weak_ptr<void> &alive, const ReplyCallback &onReply, const QByteArray &reply) {
  if (!onReply || alive.expired()) return;
  queueCall([alive, onReply, reply = copyOf(reply)] {
    if (!alive.expired()) onReply(reply);
  });
}

// The reply handed to a handler: the first answer goes out, later ones are
// ignored, and dropping it unanswered answers empty.
struct PendingReply {
  std::weak_ptr<void> alive;
  ReplyCallback onReply;
  bool answered = false;

  void answer(const QByteArray &reply) {
    if (answered) return;
    answered = true;
    deliverReply(alive, onReply, reply);
  }
  ~PendingReply() {
    if (!answered) deliverReply(alive, onReply, {});
  }
};

} // namespace

class InProcessMessenger::End final : public BinaryMessenger {
public:
  End(std::shared_ptr<InProcessMessenger::Handlers> handlers, int self) : _handlers(std::move(handlers)), _self(self) {}

  void send(const QString &channel, const QByteArray &message, ReplyCallback onReply) override {
    std::weak_ptr<InProcessMessenger::Handlers> weak = _handlers;
    queueCall([weak, peer = 1 - _self, channel, message = copyOf(message), onReply = std::move(onReply)] {
      const auto handlers = weak.lock();
      if (!handlers) return;
      auto pending = std::make_shared<PendingReply>();
      pending->alive = handlers;
      pending->onReply = onReply;
      // A copy: the handler may replace or remove itself while it runs.
      const MessageHandler handler = handlers->byEnd[peer].value(channel);
      if (!handler) return; // pending goes out of scope: an empty reply
      handler(message, [pending](const QByteArray &reply) { pending->answer(reply); });
    });
  }

  void setMessageHandler(const QString &channel, MessageHandler handler) override {
    auto &table = _handlers->byEnd[_self];
    if (handler) table.insert(channel, std::move(handler));
    else table.remove(channel);
  }

private:
  std::shared_ptr<InProcessMessenger::Handlers> _handlers;
  int _self;
};

InProcessMessenger::InProcessMessenger()
    : _handlers(std::make_shared<Handlers>()), _hostEnd(std::make_unique<End>(_handlers, 0)),
      _appEnd(std::make_unique<End>(_handlers, 1)) {}

InProcessMessenger::~InProcessMessenger() = default;

BinaryMessenger &InProcessMessenger::hostEnd() { return *_hostEnd; }
BinaryMessenger &InProcessMessenger::appEnd() { return *_appEnd; }

} // namespace orvel
