/*
 * Tests model selection: loading the stored model name and each model's saved settings from the
 * store, and switching models while a send may still hold the old service. Each selection is built
 * through the fixture's fake factory, which counts the services it creates and keeps them in
 * order, so factory.services[i] is the i-th service created. The selection's in-use check decides
 * whether switching away disposes a service at once or leaves it to the send.
 */
#include "app_state_fixture.h"

#include "providers/model_selection.h"

using namespace orvel;
using namespace orvel::test;

namespace {

class ModelSelectionTest : public AppStateTest {
protected:
  // Builds a new selection over the current factory, replacing any earlier one.
  ModelSelection &make() {
    models = std::make_unique<ModelSelection>(factory.function());
    return *models;
  }
  std::unique_ptr<ModelSelection> models;
};

} // namespace

TEST_F(ModelSelectionTest, LoadsTheStoredModelAndTheOptionsOfEachRecord) {
  const AIServiceType first = AIService::getAllServices().front().type();
  struct Case {
    const char *name;
    std::optional<QString> stored;
    AIServiceType selected;
  };
  const Case cases[] = {
      {"none stored: the first", std::nullopt, first},
      {"a known name", nameOf(AIServiceType::claude), AIServiceType::claude},
      {"an unknown name: the first", QStringLiteral("no such model"), first},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    // Each case gets a fresh store and factory, so the created count starts at 0 and no stored
    // value carries over from the previous case.
    store = std::make_shared<InMemoryBackend>();
    EnhancedSecureStorage::setBackend(store);
    factory = FakeFactory();
    if (k.stored) store->put(keys::kSelectedServiceName, *k.stored);
    // Duration 12 is kept, resolution 7 has the wrong kind and stays unset, and guidance scale 42
    // is clamped down to 10.
    store->put(keys::kVideoSettings, QStringLiteral(R"({"AIServiceType.falSora2":{"duration":12,"resolution":7},)"
                                                    R"("AIServiceType.falNanoBanana":{"kontextGuidanceScale":42}})"));
    ModelSelection &m = make();
    run(m.load());
    ASSERT_TRUE(m.current());
    EXPECT_EQ(m.current()->type(), k.selected);
    ASSERT_TRUE(m.currentApi());
    // Loading creates exactly one service, the one for the selected model.
    EXPECT_EQ(factory.created, 1);
    EXPECT_EQ(m.recordOf(AIServiceType::falSora2)->videoDuration(), 12);
    EXPECT_FALSE(m.recordOf(AIServiceType::falSora2)->videoResolution()) << "a value of the wrong kind is not set";
    EXPECT_EQ(m.recordOf(AIServiceType::falNanoBanana)->kontextGuidanceScale(), 10.0) << "clamped";
    // This case's selection is destroyed before the next case swaps the store.
    models.reset();
  }
}

TEST_F(ModelSelectionTest, ASelectionKeepsTheServiceARunningSendUsesForItToEnd) {
  ModelSelection &m = make();
  run(m.load());
  std::shared_ptr<ApiServiceBase> busy;
  // A service counts as in use only while it is the one held in busy.
  m.setInUse([&busy](const std::shared_ptr<ApiServiceBase> &s) { return s == busy; });

  busy = m.currentApi();
  m.select(m.recordOf(AIServiceType::claude));
  pumpEvents();
  EXPECT_FALSE(factory.services[0]->wasDisposed) << "the send disposes it when it ends";
  EXPECT_EQ(m.currentApi(), factory.services[1]);
  EXPECT_EQ(store->value(keys::kSelectedServiceName), nameOf(AIServiceType::claude));

  // Service 1 was never marked busy, so switching away from it disposes it at once.
  m.select(m.recordOf(AIServiceType::chatGPT));
  EXPECT_TRUE(factory.services[1]->wasDisposed) << "no send used it";
  busy = nullptr;
  int progress = 0;
  QObject::connect(&m, &ModelSelection::downloadProgress, [&progress](double) { ++progress; });
  m.select(m.recordOf(AIServiceType::falNanoBanana));
  ASSERT_TRUE(m.currentApi()->onDownloadProgress) << "a media service's downloads show";
  m.currentApi()->onDownloadProgress(0.5);
  EXPECT_EQ(progress, 1);

  // Service 3 is the media service selected last; clearing disposes it and leaves no selection and
  // no service.
  m.clear();
  EXPECT_TRUE(factory.services[3]->wasDisposed);
  EXPECT_FALSE(m.current());
  EXPECT_FALSE(m.currentApi());
}
