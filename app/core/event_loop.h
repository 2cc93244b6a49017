#pragma once
#include <functional>

namespace orvel {

// Runs fn from the Qt event loop, after the current call stack returns.
void postToEventLoop(std::function<void()> fn);

} // namespace orvel
