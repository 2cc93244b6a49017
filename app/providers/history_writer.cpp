#include "providers/history_writer.h"

#include "core/clock.h"
#include "services/storage/enhanced_secure_storage.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QPointer>

#include <algorithm>
#include <memory>
#include <vector>

namespace orvel {

void HistoryWriter::write(QString key, Encode encode, Done done) {
  _submit({std::move(key), std::move(encode), std::move(done)});
}

void HistoryWriter::remove(QString key, Done done) { _submit({std::move(key), Encode(), std::move(done)}); }

QCoro::Task<HistoryWriter::Outcome> HistoryWriter::written(QString key, Encode encode) {
  return _awaited({std::move(key), std::move(encode), Done()});
}

QCoro::Task<bool> HistoryWriter::removed(QString key) {
  const Outcome outcome = co_await _awaited({std::move(key), Encode(), Done()});
  co_return outcome.ok;
}

namespace {
QCoro::Task<QString> given(QString text) { co_return text; }
} // namespace

QCoro::Task<bool> HistoryWriter::put(QString key, QString text) {
  const Outcome outcome = co_await _awaited({std::move(key), [text = std::move(text)] { return given(text); }, Done()});
  co_return outcome.ok;
}

bool HistoryWriter::isBusy(const QString &key) const {
  return _running.count(key) > 0 || std::any_of(_waiting.begin(), _waiting.end(), [&](const Job &job) { return job.key == key; });
}

QCoro::Task<HistoryWriter::Outcome> HistoryWriter::_awaited(Job job) {
  auto outcome = std::make_shared<std::optional<Outcome>>();
  // A future, not a signal: the waiter resumes from the event loop, never
  // inside the write that ends (which may start the next at once).
  auto ended = std::make_shared<QPromise<void>>();
  ended->start();
  QFuture<void> future = ended->future();
  job.done = [outcome, ended](const Outcome &o) {
    *outcome = o;
    ended->finish();
  };
  _submit(std::move(job));
  co_await future;
  co_return outcome->value_or(Outcome());
}

void HistoryWriter::_submit(Job job) {
  auto waiting = std::find_if(_waiting.begin(), _waiting.end(), [&](const Job &w) { return w.key == job.key; });
  if (waiting != _waiting.end()) {
    // The latest value of a key is the one to land: the older never runs.
    Done replaced = std::exchange(waiting->done, std::move(job.done));
    waiting->encode = std::move(job.encode);
    if (replaced) replaced(Outcome{.replaced = true});
    return;
  }
  _waiting.push_back(std::move(job));
  _startReady();
}

void HistoryWriter::_startReady() {
  // Taken off the queue first: a write that ends at once comes back here.
  std::vector<Job> ready;
  for (auto it = _waiting.begin(); it != _waiting.end();) {
    if (_running.count(it->key)) {
      ++it;
      continue;
    }
    _running.insert(it->key);
    ready.push_back(std::move(*it));
    it = _waiting.erase(it);
  }
  for (Job &job : ready) _run(std::move(job));
}

QCoro::Task<void> HistoryWriter::_run(Job job) {
  QPointer<HistoryWriter> self(this);
  Outcome outcome;
  // The installed clock: virtual time in tests.
  const qint64 began = currentClock().monotonicMillis();
  if (job.encode) {
    QString text = co_await job.encode();
    if (!self) co_return;
    outcome.failure = co_await EnhancedSecureStorage::setStringChecked(job.key, std::move(text));
    if (!self) co_return;
    outcome.ok = !outcome.failure.has_value();
  } else {
    outcome.ok = co_await EnhancedSecureStorage::remove(job.key);
    if (!self) co_return;
  }
  outcome.millis = currentClock().monotonicMillis() - began;
  _running.erase(job.key);
  if (job.done) job.done(outcome);
  if (!self) co_return;
  _startReady();
  if (self && !isBusy()) emit idle();
}

} // namespace orvel
