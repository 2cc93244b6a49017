#pragma once
// Videos from the Hailuo 02 Pro image-to-video model through fal; a start image is required.
#include "services/api/fal/fal_video_service.h"

namespace orvel {

class FalHailuo02ProItvService : public FalVideoService {
public:
  FalHailuo02ProItvService(std::shared_ptr<AIService> service, FalMediaServiceContext context);

  static FalVideoDescriptor makeDescriptor();
};

} // namespace orvel
