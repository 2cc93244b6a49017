#pragma once
// The descriptors of the four Hailuo 02 services: one fixed model each, no
// aspect ratio, 6 or 10 seconds, fixed resolutions in the records, and
// every unknown status word grows the poll interval.
#include "services/api/fal/fal_video_service.h"

namespace orvel {

struct FalHailuo02Variant {
  bool pro = false;
  bool imageToVideo = false;
};

FalVideoDescriptor falHailuo02Descriptor(FalHailuo02Variant variant);

} // namespace orvel
