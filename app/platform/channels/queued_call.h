#pragma once
#include <functional>

namespace orvel {

// Runs fn from the Qt event loop after the current call stack returns; drops
// it when there is no application object.
void queueCall(std::function<void()> fn);

} // namespace orvel
