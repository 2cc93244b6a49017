#pragma once
// The process-wide limit on concurrent media downloads: at most `limit`
// hold a slot; the others wait in the order in which they asked, and a
// released slot goes straight to the first waiter (never to a newcomer).
// The composition root owns the one instance and hands it to every
// download manager.
#include <QCoro/QCoroTask>

#include <coroutine>
#include <deque>
#include <memory>

namespace orvel {

class MediaDownloadSlots : public std::enable_shared_from_this<MediaDownloadSlots> {
public:
  static constexpr int kDefaultLimit = 3;

  static std::shared_ptr<MediaDownloadSlots> create(int limit = kDefaultLimit);

  // Resumes once the caller holds a slot; pair with release().
  QCoro::Task<void> acquire();
  void release();

  int limit() const { return _limit; }
  int active() const { return _active; }
  int waiting() const { return static_cast<int>(_waiters.size()); }

private:
  explicit MediaDownloadSlots(int limit) : _limit(limit) {}

  struct Waiter {
    std::coroutine_handle<> handle;
    bool granted = false;
  };
  class Wait {
  public:
    explicit Wait(std::shared_ptr<Waiter> w) : waiter(std::move(w)) {}
    std::shared_ptr<Waiter> waiter;
    bool await_ready() const noexcept { return waiter->granted; }
    void await_suspend(std::coroutine_handle<> h) noexcept { waiter->handle = h; }
    void await_resume() const noexcept {}
  };

  int _limit;
  int _active = 0;
  std::deque<std::shared_ptr<Waiter>> _waiters;
};

} // namespace orvel
