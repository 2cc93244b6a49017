#pragma once

namespace orvel {

// Lets a window's frame start as soon as it is asked for. Qt otherwise
// holds every update request for a fixed 5 ms before delivering it, so
// where the render loop runs on the GUI thread (windows drawn in software)
// a frame after input or a scroll step starts 5 ms late. Waiting buys
// nothing: a window has at most one update request pending, so requests
// still coalesce into one frame. Qt reads the setting once, on the
// process's first update request, so this runs first thing in main(); a
// value already in the environment (QT_QPA_UPDATE_IDLE_TIME) is kept.
void startFramesWithoutIdleWait();

} // namespace orvel
