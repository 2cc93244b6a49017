/*
 * Owns one listener io_context and at least one worker, each with a concurrency hint of 1 and kept
 * running while idle by a work guard; stop() drops the guards and stops every context.
 */
#include "io_pool.h"

namespace orvel::proxy {

IoPool::IoPool(unsigned workers) {
  _listener = std::make_unique<net::io_context>(1);
  _work.push_back(net::make_work_guard(*_listener));
  for (unsigned i = 0; i < std::max(1u, workers); ++i) {
    _workers.push_back(std::make_unique<net::io_context>(1));
    _work.push_back(net::make_work_guard(*_workers.back()));
  }
}

IoPool::~IoPool() { stop(); }

void IoPool::run() {
  for (auto &c : _workers) _threads.emplace_back([c = c.get()] { c->run(); });
  _listener->run();
  for (auto &t : _threads)
    if (t.joinable()) t.join();
  _threads.clear();
}

void IoPool::start() {
  _threads.emplace_back([c = _listener.get()] { c->run(); });
  for (auto &c : _workers) _threads.emplace_back([c = c.get()] { c->run(); });
}

void IoPool::stop() {
  _work.clear();
  _listener->stop();
  for (auto &c : _workers) c->stop();
  for (auto &t : _threads)
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  _threads.clear();
}

} // namespace orvel::proxy
