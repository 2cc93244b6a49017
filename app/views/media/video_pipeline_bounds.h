#pragma once
// What a video player may hold. A software decoder starts one thread per
// core by default, and every thread holds frames of its own: one 720p player
// cost about 220 MB on an eight-core machine. The media backend has no
// setting for it, so the process bounds the GStreamer pipelines the backend
// builds, element by element, before each opens:
// - every libav video decoder runs two threads, one for pictures of at most
//   1280x720 (one keeps those in real time, two keep 1080p);
// - the backend's video output queue holds a few decoded frames, not its
//   default of up to 10 MB of them;
// - blocks of kMmapThreshold and above (decoded frames) come straight from
//   the system and go back to it when freed, instead of staying in the
//   allocator's arenas once a player has gone.
namespace orvel::VideoPipelineBounds {

inline constexpr int kThreads = 2;
inline constexpr int kSmallThreads = 1;
// The largest picture (in pixels) a decoder of kSmallThreads decodes.
inline constexpr int kSmallPixels = 1280 * 720;
// Decoded frames the output queue may hold ahead of the screen.
inline constexpr unsigned kQueuedFrames = 3;
inline constexpr int kMmapThreshold = 256 * 1024;

// Installs the bounds once (later calls do nothing); call it before a
// player is made. The pipeline's bounds are left out under another backend
// or without GStreamer.
void install();

} // namespace orvel::VideoPipelineBounds
