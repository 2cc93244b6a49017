/*
 * A video service fixed to the Pro image-to-video Hailuo 02 descriptor, which the static
 * makeDescriptor builds so the constructor can pass it on.
 */
#include "services/api/fal/fal_hailuo02_pro_itv_service.h"

#include "services/api/fal/fal_hailuo02_descriptor.h"

namespace orvel {

FalHailuo02ProItvService::FalHailuo02ProItvService(std::shared_ptr<AIService> service, FalMediaServiceContext context)
    : FalVideoService(std::move(service), std::move(context), makeDescriptor()) {}

FalVideoDescriptor FalHailuo02ProItvService::makeDescriptor() {
  return falHailuo02Descriptor({/*pro=*/true, /*imageToVideo=*/true});
}

} // namespace orvel
