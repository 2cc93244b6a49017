#pragma once
// Videos from the standard Hailuo 02 text-to-video model through fal; never reads images.
#include "services/api/fal/fal_video_service.h"

namespace orvel {

class FalHailuo02TtvService : public FalVideoService {
public:
  FalHailuo02TtvService(std::shared_ptr<AIService> service, FalMediaServiceContext context);

  static FalVideoDescriptor makeDescriptor();
};

} // namespace orvel
