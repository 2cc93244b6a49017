#pragma once
// Builds the AI service that talks for a selected model: a chat provider,
// the GPT image service, or a fal model service inside its validating
// wrapper. Constructing makes no request.
//
//   auto service = ApiServiceFactory::createService(record, claudeModels, catalogue, context);
#include "services/api/api_service_base.h"
#include "services/factory/service_factory_context.h"

#include <memory>

namespace orvel {

class ClaudeModelSelection;
class ProviderModelCatalogue;

class ApiServiceFactory {
public:
  ApiServiceFactory() = delete;

  // A new service (with clients of its own) for the record's type, its model
  // sources set (on a wrapper, on the inner service too). Throws
  // ArgumentError for a type without an implementation.
  static std::shared_ptr<ApiServiceBase> createService(std::shared_ptr<AIService> service,
                                                       std::shared_ptr<const ClaudeModelSelection> claudeModelService,
                                                       std::shared_ptr<const ProviderModelCatalogue> remoteModelConfigService,
                                                       const ServiceFactoryContext &context);
  // Hands a service built elsewhere what every service of the context gets:
  // its crash reporting, proxy credentials and timers.
  static void connectToContext(ApiServiceBase &service, const ServiceFactoryContext &context);
};

} // namespace orvel
