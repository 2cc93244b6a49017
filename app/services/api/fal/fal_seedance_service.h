#pragma once
// Videos from Seedance 1.5 through fal; a second image becomes the end frame.
#include "services/api/fal/fal_video_service.h"

namespace orvel {

class FalSeedanceService : public FalVideoService {
public:
  FalSeedanceService(std::shared_ptr<AIService> service, FalMediaServiceContext context);

  static FalVideoDescriptor makeDescriptor();
};

} // namespace orvel
