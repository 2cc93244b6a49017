/*
 * A video service fixed to the standard text-to-video Hailuo 02 descriptor, which the static
 * makeDescriptor builds so the constructor can pass it on.
 */
#include "services/api/fal/fal_hailuo02_ttv_service.h"

#include "services/api/fal/fal_hailuo02_descriptor.h"

namespace orvel {

FalHailuo02TtvService::FalHailuo02TtvService(std::shared_ptr<AIService> service, FalMediaServiceContext context)
    : FalVideoService(std::move(service), std::move(context), makeDescriptor()) {}

FalVideoDescriptor FalHailuo02TtvService::makeDescriptor() {
  return falHailuo02Descriptor({/*pro=*/false, /*imageToVideo=*/false});
}

} // namespace orvel
