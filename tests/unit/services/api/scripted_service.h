#pragma once
// An AI service whose requests the test drives: every streamRequest hands
// the test a controller to fill, every sendRequest runs the test's task.
#include "core/timers.h"
#include "services/api/api_service_base.h"

#include <functional>
#include <memory>
#include <vector>

namespace orvel::test {

inline std::shared_ptr<AIService> makeRecord(AIServiceType type) {
  for (const AIService &s : AIService::getAllServices()) {
    if (s.type() == type) return std::make_shared<AIService>(s);
  }
  return nullptr;
}

class ScriptedService : public ApiServiceBase {
public:
  struct Call {
    QString message;
    QList<ChatMessage> history;
    QString requestId;
    QString model;
    std::shared_ptr<StreamController<QString>> controller;
    bool cancelled = false;
  };

  explicit ScriptedService(AIServiceType type = AIServiceType::chatGPT) : ApiServiceBase(makeRecord(type)) {}

  QString baseUrl() const override { return QStringLiteral("http://127.0.0.1:1/scripted"); }

  // Runs for each streamRequest once the call is recorded; by default the
  // controller stays open for the test to drive.
  std::function<void(Call &)> script;
  // The task of each sendRequest; by default one that never completes.
  std::function<QCoro::Task<ChatMessage>(QString)> onSend;

  std::vector<std::shared_ptr<Call>> calls;
  // The token each sendRequest was handed.
  std::vector<CancelToken> sendTokens;
  std::shared_ptr<Call> lastCall() const { return calls.empty() ? nullptr : calls.back(); }

  Stream<QString> streamRequest(QString message, QList<ChatMessage> history) override {
    auto call = std::make_shared<Call>();
    call->message = message;
    call->history = history;
    call->requestId = requestId();
    call->model = effectiveModel();
    call->controller = StreamController<QString>::create();
    std::weak_ptr<Call> weak = call;
    call->controller->setOnCancel([weak]() {
      if (auto c = weak.lock()) c->cancelled = true;
    });
    calls.push_back(call);
    if (script) script(*call);
    return call->controller->stream();
  }

  QCoro::Task<ChatMessage> sendRequest(QString message, QList<ChatMessage>, CancelToken cancel) override {
    sendTokens.push_back(cancel);
    if (onSend) return onSend(message);
    return never();
  }

private:
  static QCoro::Task<ChatMessage> never() {
    co_await sleepFor(std::chrono::hours(1)); // longer than any limit under test
    co_return ChatMessage{};
  }
};

} // namespace orvel::test
