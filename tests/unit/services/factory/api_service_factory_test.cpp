// The factory: which service each model type gets (and, for fal, which
// service the wrapper holds), fresh objects and clients on every call, the
// model sources reaching the inner service, and the unknown-type error.
#include "models/argument_error.h"
#include "models/claude_model_selection.h"
#include "models/provider_model_catalogue.h"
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
#include "services/api/secure_http_client.h"
#include "services/factory/api_service_factory.h"
#include "support/virtual_time.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <typeindex>

using namespace orvel;

namespace {

// Returns a fixed model id; the tests only compare this object by identity, to see it reach each
// built service.
struct FixedClaude final : ClaudeModelSelection {
  std::optional<QString> selectedModelId() const override { return QStringLiteral("claude-test"); }
};
// Reports itself initialized with no preferred model for any provider; like FixedClaude, it is
// checked by pointer identity.
struct FixedCatalogue final : ProviderModelCatalogue {
  bool isInitialized() const override { return true; }
  std::optional<QString> preferredModelIdForProvider(const QString &) const override { return std::nullopt; }
};

// Copies the built-in AIService of the given type into a shared pointer; for a type with no
// built-in record, such as the out-of-range value in the last test, it makes one named Unknown.
std::shared_ptr<AIService> record(AIServiceType type) {
  for (const AIService &s : AIService::getAllServices())
    if (s.type() == type) return std::make_shared<AIService>(s);
  return std::make_shared<AIService>(type, QStringLiteral("Unknown"), QString(), 0u);
}

class ApiServiceFactoryTest : public orvel::test::VirtualTimeTest {
protected:
  // Each call builds a fresh context, but every context shares the one SecureHttpClient; the fal
  // part gets an HttpClient factory, the virtual timers, new download slots and the temporary
  // documents folder.
  ServiceFactoryContext context() {
    ServiceFactoryContext c;
    c.clients = clients;
    c.fal.clientFactory = [](const HttpClient::Options &o) { return HttpClient::create(o); };
    c.fal.timers = &time.timers();
    c.fal.downloadSlots = MediaDownloadSlots::create();
    c.fal.documentsDirectory = documents.path();
    return c;
  }
  // Every service made is kept so TearDown can dispose it, including both services of the
  // two-calls test.
  std::shared_ptr<ApiServiceBase> make(AIServiceType type) {
    auto s = ApiServiceFactory::createService(record(type), claude, catalogue, context());
    _made.push_back(s);
    return s;
  }
  void TearDown() override {
    for (auto &s : _made) s->dispose();
  }

  std::shared_ptr<SecureHttpClient> clients = std::make_shared<SecureHttpClient>();
  std::shared_ptr<const ClaudeModelSelection> claude = std::make_shared<FixedClaude>();
  std::shared_ptr<const ProviderModelCatalogue> catalogue = std::make_shared<FixedCatalogue>();
  QTemporaryDir documents;

private:
  std::vector<std::shared_ptr<ApiServiceBase>> _made;
};

} // namespace

TEST_F(ApiServiceFactoryTest, EachTypeGetsItsServiceAndEachFalTypeItsWrappedModel) {
  struct Row {
    AIServiceType type;
    std::type_index built;
    std::optional<std::type_index> inner;
  };
  // Every fal type is built as the same wrapper type; the inner column names the model service it
  // must hold.
  const std::type_index wrapper = typeid(FalServiceWrapper);
  const std::vector<Row> table = {
      {AIServiceType::chatGPT, typeid(OpenAIService), std::nullopt},
      {AIServiceType::gemini, typeid(GeminiService), std::nullopt},
      {AIServiceType::claude, typeid(AnthropicService), std::nullopt},
      {AIServiceType::perplexity, typeid(PerplexityService), std::nullopt},
      {AIServiceType::falSora2, wrapper, typeid(FalSora2Service)},
      {AIServiceType::falVeo3, wrapper, typeid(FalVeo3Service)},
      {AIServiceType::falSeedance, wrapper, typeid(FalSeedanceService)},
      {AIServiceType::falNanoBanana, wrapper, typeid(FalNanoBananaService)},
      {AIServiceType::falWan26, wrapper, typeid(FalWan26Service)},
      {AIServiceType::falKling3, wrapper, typeid(FalKling3Service)},
      {AIServiceType::falHailuo02Ttv, wrapper, typeid(FalHailuo02TtvService)},
      {AIServiceType::falHailuo02Itv, wrapper, typeid(FalHailuo02ItvService)},
      {AIServiceType::falHailuo02ProTtv, wrapper, typeid(FalHailuo02ProTtvService)},
      {AIServiceType::falHailuo02ProItv, wrapper, typeid(FalHailuo02ProItvService)},
      {AIServiceType::gptImage1, typeid(GptImageService), std::nullopt},
      {AIServiceType::gptImage1Mini, typeid(GptImageService), std::nullopt},
  };
  // The table must list every type, so adding a type fails here until it gets a row.
  ASSERT_EQ(static_cast<int>(table.size()), kAIServiceTypeCount);
  for (const Row &row : table) {
    SCOPED_TRACE(aiServiceTypeName(row.type).toStdString());
    const auto built = make(row.type);
    ApiServiceBase &outer = *built;
    // typeid on the base reference yields the dynamic type, which is what the row names.
    EXPECT_EQ(std::type_index(typeid(outer)), row.built);
    EXPECT_EQ(built->service().type(), row.type);
    EXPECT_EQ(built->claudeModelService(), claude);
    EXPECT_EQ(built->remoteModelConfigService(), catalogue);
    if (!row.inner) continue;
    // The static cast relies on the inner column being set only for rows whose built type is the
    // wrapper.
    const auto &inner = std::static_pointer_cast<FalServiceWrapper>(built)->inner();
    ApiServiceBase &innerRef = *inner;
    EXPECT_EQ(std::type_index(typeid(innerRef)), *row.inner);
    EXPECT_EQ(inner->serviceRecord(), built->serviceRecord()) << "one record for both";
    EXPECT_EQ(inner->claudeModelService(), claude);
    EXPECT_EQ(inner->remoteModelConfigService(), catalogue);
    // The application state sets them later through the base type.
    auto other = std::make_shared<FixedClaude>();
    // Set through the outer base reference, the new selection must reach the inner service as
    // well.
    outer.setClaudeModelService(other);
    EXPECT_EQ(inner->claudeModelService(), other);
  }
}

TEST_F(ApiServiceFactoryTest, TwoCallsGiveTwoServicesWithTheirOwnClients) {
  for (AIServiceType type :
       {AIServiceType::claude, AIServiceType::gptImage1Mini, AIServiceType::falVeo3, AIServiceType::falNanoBanana}) {
    SCOPED_TRACE(aiServiceTypeName(type).toStdString());
    const auto first = make(type);
    const auto second = make(type);
    EXPECT_NE(first, second);
    // The two services differ in client() even though both contexts hold the same
    // SecureHttpClient.
    EXPECT_NE(first->client(), second->client());
    if (auto wrapper = std::dynamic_pointer_cast<FalServiceWrapper>(first)) {
      const auto a = std::dynamic_pointer_cast<FalMediaServiceBase>(wrapper->inner());
      const auto b = std::dynamic_pointer_cast<FalMediaServiceBase>(std::static_pointer_cast<FalServiceWrapper>(second)->inner());
      // Both inner services must be fal media services; the ASSERT stops the row before a null
      // pointer is used.
      ASSERT_TRUE(a && b);
      EXPECT_NE(a, b);
      EXPECT_NE(a->httpClient(), b->httpClient());
      EXPECT_NE(a->downloadManager(), b->downloadManager());
      EXPECT_NE(a->client(), wrapper->client()) << "the wrapper has a base client of its own";
    }
  }
}

TEST_F(ApiServiceFactoryTest, ATypeWithoutAServiceIsRefusedByName) {
  try {
    // Casting kAIServiceTypeCount gives the value one past the last type; with sixteen types, as
    // the first table counts, the error names it AIServiceType.16.
    ApiServiceFactory::createService(record(static_cast<AIServiceType>(kAIServiceTypeCount)), claude, catalogue, context());
    // Reached only if createService returns instead of throwing.
    FAIL() << "no error";
  } catch (const ArgumentError &e) {
    EXPECT_EQ(e.textForm(), "Invalid argument(s): No service implementation for AIServiceType: AIServiceType.16. "
                            "Add a case to ApiServiceFactory.createService().");
  }
}
