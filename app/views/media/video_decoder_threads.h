#pragma once
// A software video decoder starts one thread per core by default, and every
// thread holds frames of its own: one 720p player costs about 220 MB on an
// eight-core machine, against about 100 MB with two threads. The media
// backend has no setting for it, so the process bounds each libav decoder
// the GStreamer backend builds, before the decoder opens.
namespace orvel::VideoDecoderThreads {

// The decoder threads of a player; two keep 1080p in real time.
inline constexpr int kThreads = 2;

// Installs the bound once (later calls do nothing); call it before a player
// is made. Nothing happens under another backend or without GStreamer.
void limit();

} // namespace orvel::VideoDecoderThreads
