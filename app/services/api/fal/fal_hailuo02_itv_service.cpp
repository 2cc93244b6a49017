/*
 * A video service fixed to the standard image-to-video Hailuo 02 descriptor, which the static
 * makeDescriptor builds so the constructor can pass it on.
 */
#include "services/api/fal/fal_hailuo02_itv_service.h"

#include "services/api/fal/fal_hailuo02_descriptor.h"

namespace orvel {

FalHailuo02ItvService::FalHailuo02ItvService(std::shared_ptr<AIService> service, FalMediaServiceContext context)
    : FalVideoService(std::move(service), std::move(context), makeDescriptor()) {}

FalVideoDescriptor FalHailuo02ItvService::makeDescriptor() {
  return falHailuo02Descriptor({/*pro=*/false, /*imageToVideo=*/true});
}

} // namespace orvel
