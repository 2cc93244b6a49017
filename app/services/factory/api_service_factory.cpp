/*
 * Builds the API service for a service record, chosen by the record's type. Chat providers and the
 * GPT image service are constructed directly; fal model services get a fal context and are wrapped
 * in FalServiceWrapper. createService() then hands the result its model sources, and
 * connectToContext() gives it crash reporting, proxy settings and timers. A type without a case
 * throws ArgumentError naming the type.
 */
#include "services/factory/api_service_factory.h"

#include "models/argument_error.h"
#include "services/api/anthropic_service.h"
#include "services/api/fal/fal_hailuo02_itv_service.h"
#include "services/api/fal/fal_hailuo02_pro_itv_service.h"
#include "services/api/fal/fal_hailuo02_pro_ttv_service.h"
#include "services/api/fal/fal_hailuo02_ttv_service.h"
#include "services/api/fal/fal_kling3_service.h"
#include "services/api/fal/fal_nano_banana_service.h"
#include "services/api/fal/fal_seedance_service.h"
#include "services/api/fal/fal_service_wrapper.h"
#include "services/api/fal/fal_sora2_service.h"
#include "services/api/fal/fal_veo3_service.h"
#include "services/api/fal/fal_wan26_service.h"
#include "services/api/gemini_service.h"
#include "services/api/gpt_image_service.h"
#include "services/api/openai_service.h"
#include "services/api/perplexity_service.h"

namespace orvel {

namespace {

// The copy's clients field is replaced by the factory context's clients.
FalMediaServiceContext falContext(const ServiceFactoryContext &context) {
  FalMediaServiceContext fal = context.fal;
  fal.clients = context.clients;
  return fal;
}

// The inner service and its wrapper receive the same fal context.
template <class Inner>
std::shared_ptr<ApiServiceBase> wrapped(const std::shared_ptr<AIService> &service, const ServiceFactoryContext &context) {
  const FalMediaServiceContext fal = falContext(context);
  return std::make_shared<FalServiceWrapper>(std::make_shared<Inner>(service, fal), fal);
}

// Out-of-range values are not passed to aiServiceTypeToText. E.g. a cast -1 gives
// "AIServiceType.-1".
QString typeText(AIServiceType type) {
  const int index = static_cast<int>(type);
  if (index >= 0 && index < kAIServiceTypeCount) return aiServiceTypeToText(type);
  return QStringLiteral("AIServiceType.") + QString::number(index);
}

// Both GPT image types share one implementation, which also gets the fal context's documents
// directory. Any type without a case breaks out of the switch and reaches the throw.
std::shared_ptr<ApiServiceBase> build(const std::shared_ptr<AIService> &service, const ServiceFactoryContext &context) {
  switch (service->type()) {
  case AIServiceType::chatGPT: return std::make_shared<OpenAIService>(service, context.clients);
  case AIServiceType::gemini: return std::make_shared<GeminiService>(service, context.clients);
  case AIServiceType::claude: return std::make_shared<AnthropicService>(service, context.clients);
  case AIServiceType::perplexity: return std::make_shared<PerplexityService>(service, context.clients);
  case AIServiceType::falSora2: return wrapped<FalSora2Service>(service, context);
  case AIServiceType::falVeo3: return wrapped<FalVeo3Service>(service, context);
  case AIServiceType::falSeedance: return wrapped<FalSeedanceService>(service, context);
  case AIServiceType::falNanoBanana: return wrapped<FalNanoBananaService>(service, context);
  case AIServiceType::falWan26: return wrapped<FalWan26Service>(service, context);
  case AIServiceType::falKling3: return wrapped<FalKling3Service>(service, context);
  case AIServiceType::falHailuo02Ttv: return wrapped<FalHailuo02TtvService>(service, context);
  case AIServiceType::falHailuo02Itv: return wrapped<FalHailuo02ItvService>(service, context);
  case AIServiceType::falHailuo02ProTtv: return wrapped<FalHailuo02ProTtvService>(service, context);
  case AIServiceType::falHailuo02ProItv: return wrapped<FalHailuo02ProItvService>(service, context);
  case AIServiceType::gptImage1:
  case AIServiceType::gptImage1Mini:
    return std::make_shared<GptImageService>(service, context.fal.documentsDirectory, context.clients);
  default: break;
  }
  throw ArgumentError(QStringLiteral("No service implementation for AIServiceType: ") + typeText(service->type()) +
                      QStringLiteral(". Add a case to ApiServiceFactory.createService()."));
}

} // namespace

std::shared_ptr<ApiServiceBase> ApiServiceFactory::createService(
    std::shared_ptr<AIService> service, std::shared_ptr<const ClaudeModelSelection> claudeModelService,
    std::shared_ptr<const ProviderModelCatalogue> remoteModelConfigService, const ServiceFactoryContext &context) {
  // A null record is rejected before build() would dereference it.
  if (!service) throw ArgumentError(QStringLiteral("No service record to build a service for"));
  std::shared_ptr<ApiServiceBase> built = build(service, context);
  // On a wrapper the setters reach the inner service too.
  built->setClaudeModelService(std::move(claudeModelService));
  built->setRemoteModelConfigService(std::move(remoteModelConfigService));
  // Applied after the model sources, on the outer object.
  connectToContext(*built, context);
  return built;
}

void ApiServiceFactory::connectToContext(ApiServiceBase &service, const ServiceFactoryContext &context) {
  service.setCrashReporting(context.reporting);
  service.setProxyConfig(context.proxy);
  // Timers are set only when the context has them; otherwise the service keeps its own.
  if (context.fal.timers) service.setTimers(*context.fal.timers);
}

} // namespace orvel
