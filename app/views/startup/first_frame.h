#pragma once
// Runs work once the window has shown its next frame, so that the work
// never holds that frame back. A window that shows no frame (hidden,
// minimised) runs it after the fall-back delay instead.
#include <QObject>
#include <QQuickWindow>

#include <chrono>
#include <functional>

namespace orvel {

class Timers;

// Once, from the event loop, on whichever comes first; never when context
// goes before. The fall-back delay runs on timers (which outlive it).
void runAfterNextFrame(QQuickWindow &window, QObject *context, Timers &timers, std::function<void()> work,
                       std::chrono::milliseconds fallback = std::chrono::milliseconds(1000));

} // namespace orvel
