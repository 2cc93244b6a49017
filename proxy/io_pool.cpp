#include "io_pool.h"

namespace orvel::proxy {

IoPool::IoPool(unsigned threads) {
  for (unsigned i = 0; i < std::max(1u, threads); ++i) {
    _contexts.push_back(std::make_unique<net::io_context>(1));
    _work.push_back(net::make_work_guard(*_contexts.back()));
  }
}

IoPool::~IoPool() { stop(); }

net::io_context &IoPool::next() { return *_contexts[_next++ % _contexts.size()]; }

void IoPool::run() {
  for (std::size_t i = 1; i < _contexts.size(); ++i) _threads.emplace_back([c = _contexts[i].get()] { c->run(); });
  _contexts.front()->run();
  for (auto &t : _threads) t.join();
  _threads.clear();
}

void IoPool::start() {
  for (auto &c : _contexts) _threads.emplace_back([c = c.get()] { c->run(); });
}

void IoPool::stop() {
  _work.clear();
  for (auto &c : _contexts) c->stop();
  for (auto &t : _threads)
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  _threads.clear();
}

}  // namespace orvel::proxy
