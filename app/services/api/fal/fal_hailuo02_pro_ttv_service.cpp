/*
 * A video service fixed to the Pro text-to-video Hailuo 02 descriptor, which the static
 * makeDescriptor builds so the constructor can pass it on.
 */
#include "services/api/fal/fal_hailuo02_pro_ttv_service.h"

#include "services/api/fal/fal_hailuo02_descriptor.h"

namespace orvel {

FalHailuo02ProTtvService::FalHailuo02ProTtvService(std::shared_ptr<AIService> service, FalMediaServiceContext context)
    : FalVideoService(std::move(service), std::move(context), makeDescriptor()) {}

FalVideoDescriptor FalHailuo02ProTtvService::makeDescriptor() {
  return falHailuo02Descriptor({/*pro=*/true, /*imageToVideo=*/false});
}

} // namespace orvel
