/*
 * Forwards read, remove and removeAll to the wrapped backend unchanged; write also raises SIGKILL
 * on its own process before or after the inner write when the value is a reference.
 */
#include "kill_switch_backend.h"

#include <csignal>

namespace orvel::test {

QCoro::Task<std::optional<QString>> KillSwitchBackend::read(QString key) { co_return co_await _inner->read(key); }

QCoro::Task<void> KillSwitchBackend::write(QString key, QString value) {
  // A reference is a value that begins with one U+0001 not followed by a second; a value starting
  // with two U+0001 passes through with no kill.
  const bool reference = value.startsWith(QChar(0x0001)) && !value.startsWith(QString(2, QChar(0x0001)));
  if (reference && _when == When::BeforeReference) std::raise(SIGKILL);
  co_await _inner->write(key, value);
  if (reference && _when == When::AfterReference) std::raise(SIGKILL);
}

QCoro::Task<void> KillSwitchBackend::remove(QString key) { co_await _inner->remove(key); }

QCoro::Task<void> KillSwitchBackend::removeAll() { co_await _inner->removeAll(); }

} // namespace orvel::test
