#pragma once
// Videos from the Hailuo 02 Pro text-to-video model through fal; an image becomes the first frame.
#include "services/api/fal/fal_video_service.h"

namespace orvel {

class FalHailuo02ProTtvService : public FalVideoService {
public:
  FalHailuo02ProTtvService(std::shared_ptr<AIService> service, FalMediaServiceContext context);

  static FalVideoDescriptor makeDescriptor();
};

} // namespace orvel
