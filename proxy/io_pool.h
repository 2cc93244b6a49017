// One io_context per thread. A connection and its upstream stay on one
// thread for their whole life, so no event crosses threads on its way through
// (the shape of an event-driven worker process).
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "net.h"

namespace orvel::proxy {

class IoPool {
public:
  explicit IoPool(unsigned threads);
  ~IoPool();

  // Where the next accepted connection lives, round robin.
  net::io_context &next();
  net::io_context &first() { return *_contexts.front(); }

  // run(): the calling thread runs the first context, others get their own
  // thread; returns after stop(). start(): all contexts on threads of their own.
  void run();
  void start();
  void stop();

private:
  std::vector<std::unique_ptr<net::io_context>> _contexts;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> _work;
  std::vector<std::thread> _threads;
  std::atomic<std::size_t> _next{0};
};

}  // namespace orvel::proxy
