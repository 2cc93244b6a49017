#pragma once
// Fan-out that never waits for queued work. The calling thread takes part
// and claims indexes like every helper; helpers run only on threads that are
// free at the moment of asking (QThreadPool::tryStart), so the caller waits
// only for work that is already running. A pool thread may call it on its own
// pool: with no spare thread the caller simply does everything itself.
#include <QtGlobal>

#include <functional>

class QThreadPool;

namespace orvel {

// Runs body(i) for every i in [0, count), each exactly once, on the calling
// thread and on the free threads of pool (none: the global pool). Returns
// when every call has returned; the first exception a call threw is
// rethrown here, after the others have finished.
void parallelFor(QThreadPool *pool, qsizetype count, const std::function<void(qsizetype)> &body);

} // namespace orvel
