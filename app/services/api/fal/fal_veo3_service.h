#pragma once
// Videos from Veo 3 through fal, with the audio setting.
#include "services/api/fal/fal_video_service.h"

namespace orvel {

class FalVeo3Service : public FalVideoService {
public:
  FalVeo3Service(std::shared_ptr<AIService> service, FalMediaServiceContext context);

  static FalVideoDescriptor makeDescriptor();
};

} // namespace orvel
