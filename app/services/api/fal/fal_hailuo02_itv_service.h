#pragma once
// Videos from the standard Hailuo 02 image-to-video model through fal; a start image is required.
#include "services/api/fal/fal_video_service.h"

namespace orvel {

class FalHailuo02ItvService : public FalVideoService {
public:
  FalHailuo02ItvService(std::shared_ptr<AIService> service, FalMediaServiceContext context);

  static FalVideoDescriptor makeDescriptor();
};

} // namespace orvel
