#pragma once
// Bounds handed to the platform picker; it may already scale and recompress
// within them, and the service shrinks whatever still comes back too big.
namespace orvel {

struct ImagePickOptions {
  int maxWidth = 2048;
  int maxHeight = 2048;
  int imageQuality = 85;

  friend bool operator==(const ImagePickOptions &, const ImagePickOptions &) = default;
};

} // namespace orvel
