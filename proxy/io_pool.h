// One io_context per worker thread, and one more that only listens. A
// connection and its upstream stay on one worker for their whole life, so no
// event crosses threads on its way through (the shape of an event-driven
// worker process); the listener serves no request, so no request's work can
// hold up accepting the next connection.
#pragma once

#include <memory>
#include <thread>
#include <vector>

#include "net.h"

namespace orvel::proxy {

class IoPool {
public:
  explicit IoPool(unsigned workers);
  ~IoPool();

  std::size_t workers() const { return _workers.size(); }
  net::io_context &worker(std::size_t i) { return *_workers[i]; }
  // Accepting, signals and timers of the process: never a request.
  net::io_context &listener() { return *_listener; }

  // run(): the calling thread runs the listener, the workers get threads of
  // their own; returns after stop(). start(): all on threads of their own.
  void run();
  void start();
  void stop();

private:
  // Workers outlive the listener: an accept it has pending holds a socket
  // of a worker's.
  std::vector<std::unique_ptr<net::io_context>> _workers;
  std::unique_ptr<net::io_context> _listener;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> _work;
  std::vector<std::thread> _threads;
};

} // namespace orvel::proxy
