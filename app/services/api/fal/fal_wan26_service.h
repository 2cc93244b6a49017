#pragma once
// Videos from Wan 2.6 through fal; lengths of 5, 10 and 15 seconds.
#include "services/api/fal/fal_video_service.h"

namespace orvel {

class FalWan26Service : public FalVideoService {
public:
  FalWan26Service(std::shared_ptr<AIService> service, FalMediaServiceContext context);

  static FalVideoDescriptor makeDescriptor();
};

} // namespace orvel
