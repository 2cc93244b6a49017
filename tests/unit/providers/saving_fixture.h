#pragma once
// The application state over a store that can fill up, write slowly and be
// killed: a kill keeps what the store held at that instant, nothing after.
#include "app_state_fixture.h"
#include "app_state_load_cases.h"
#include "dead_backend.h"
#include "full_disk_backend.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>

namespace orvel::test {

class SavingTest : public AppStateTest {
protected:
  void SetUp() override { install(); }

  void install() {
    disk = std::make_shared<FullDiskBackend>(store, time.timers());
    EnhancedSecureStorage::setBackend(disk);
  }

  AppState &startWith(AIServiceType type) {
    store->put(keys::kSelectedServiceName, nameOf(type));
    start();
    return *state;
  }
  std::shared_ptr<VoidProbe> beginSend(const QString &text) {
    auto p = probe(state->sendMessage(text));
    auto svc = factory.services.back();
    EXPECT_TRUE(driveShortTimers(time, [&] { return !svc->calls.empty() || p->done; }));
    return p;
  }
  // The state ends as at a quit; a new one starts on the same store.
  void restart() {
    state->dispose();
    idle();
    state.reset();
    driveShortTimers(time, [this] { return disk->running() == 0; });
    start();
    idle();
  }
  // The process is killed: the store keeps what it held then, nothing after.
  // The killed state's writers outlive it; they meet a dead store, and the
  // next state starts only once they are gone.
  void killAndStart() {
    const QMap<QString, QString> held = store->items();
    EnhancedSecureStorage::setBackend(std::make_shared<DeadBackend>());
    std::vector<QPointer<QObject>> writers;
    if (state)
      for (QObject *writer : state->saver().parent()->findChildren<QObject *>(Qt::FindDirectChildrenOnly))
        writers.emplace_back(writer);
    state.reset();
    // A write that was on its way when the process died lands in the old
    // store (kept alive until it has), never in the next.
    killed.push_back(disk);
    EXPECT_TRUE(driveVirtualTime(time,
                                 [&] {
                                   QThreadPool::globalInstance()->waitForDone();
                                   QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                                   return std::all_of(writers.begin(), writers.end(),
                                                      [](const QPointer<QObject> &w) { return w.isNull(); });
                                 },
                                 {.longestStep = 3600 * 1000}))
        << "the killed state's writers end";
    store = std::make_shared<InMemoryBackend>();
    for (auto it = held.cbegin(); it != held.cend(); ++it) store->put(it.key(), it.value());
    install();
    start();
    idle();
  }
  const Conversation &open() const { return *state->currentConversation(); }
  static Conversation big(const QString &first) { return chat(AIServiceType::chatGPT, first + QString(6000, QLatin1Char('x'))); }

  std::shared_ptr<FullDiskBackend> disk;
  std::vector<std::shared_ptr<FullDiskBackend>> killed;
};

} // namespace orvel::test
