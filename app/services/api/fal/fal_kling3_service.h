#pragma once
// Videos from Kling 3.0 through fal: checked aspect ratio, no resolution, optional end frame.
#include "services/api/fal/fal_video_service.h"

namespace orvel {

class FalKling3Service : public FalVideoService {
public:
  FalKling3Service(std::shared_ptr<AIService> service, FalMediaServiceContext context);

  static FalVideoDescriptor makeDescriptor();
};

} // namespace orvel
