#pragma once
// Videos from Sora 2 through fal; the model follows the resolution and length.
#include "services/api/fal/fal_video_service.h"

namespace orvel {

class FalSora2Service : public FalVideoService {
public:
  FalSora2Service(std::shared_ptr<AIService> service, FalMediaServiceContext context);
  // The text-to-video model: Sora ids kept, else the standard or pro model.
  QString effectiveModel() const override;

  static FalVideoDescriptor makeDescriptor();
};

} // namespace orvel
