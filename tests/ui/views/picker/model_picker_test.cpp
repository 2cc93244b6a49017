// The picker's state: remembered flags with first-run defaults and the load
// cap, its sections, the options it writes on the records, and the
// debounced edit strength. On virtual time, with a fake host and store.
#include "fake_flag_store.h"
#include "fake_picker_host.h"
#include "support/async_helpers.h"
#include "support/virtual_time.h"
#include "views/picker/model_picker.h"
#include "views/picker/model_picker_launcher.h"
#include "views/picker/picker_category.h"
#include "views/picker/picker_tier.h"
#include "views/picker/picker_tile.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace orvel {
namespace {

using test::FakeFlagStore;
using test::FakePickerHost;

// Each test gets one host and one flag store, shared by every picker it opens. Flags one picker
// writes are what the next one reads, and `time` from VirtualTimeTest drives every timer.
class ModelPickerTest : public test::VirtualTimeTest {
protected:
  // Hands the picker the virtual timers so time.advance drives its load cap and save delay. It
  // then pumps events so reads the store answers at once finish before the test looks. With
  // default options the cap is 5s.
  std::unique_ptr<ModelPicker> open(ModelPickerOptions options = {}) {
    options.timers = &time.timers();
    auto picker = std::make_unique<ModelPicker>(host, store, options);
    picker->start();
    test::pumpEvents();
    return picker;
  }

  // Formats a write the way the fake store logs it: flag("k", true) gives "write:k=true".
  static QString flag(const QString &key, bool value) {
    return QStringLiteral("write:%1=%2").arg(key, value ? QStringLiteral("true") : QStringLiteral("false"));
  }

  // Returns the section shown for a category, or nullptr when the picker has none for it.
  static PickerCategory *category(ModelPicker &picker, AIServiceCategory which) {
    for (QObject *o : picker.categories())
      if (auto *c = qobject_cast<PickerCategory *>(o); c->category() == which) return c;
    return nullptr;
  }

  FakePickerHost host;
  std::shared_ptr<FakeFlagStore> store = std::make_shared<FakeFlagStore>();
};

// With an empty store the hint flag reads unset, so the picker writes each default in a fixed
// order and marks the hint shown last. Only then does it read the image edit flag, which it does
// not write.
TEST_F(ModelPickerTest, FirstRunStoresTheDefaultsInOrderThenTheHint) {
  auto picker = open();
  ASSERT_FALSE(picker->isLoading());
  const QStringList expected{
      QStringLiteral("read:ai_model_selector_video_hint_shown"),
      flag("ai_model_selector_category_expanded_textGeneration", false),
      flag("ai_model_selector_category_expanded_imageGeneration", false),
      flag("ai_model_selector_category_expanded_videoGeneration", true),
      flag("video_subgroup_expanded_flagship", true),
      flag("video_subgroup_expanded_bestValue", true),
      flag("video_subgroup_expanded_more", false),
      flag("ai_model_selector_video_hint_shown", true),
      QStringLiteral("read:ai_model_selector_image_edit_expanded"),
  };
  EXPECT_EQ(store->calls, expected);
  EXPECT_FALSE(picker->categoryExpanded(AIServiceCategory::textGeneration));
  EXPECT_FALSE(picker->categoryExpanded(AIServiceCategory::imageGeneration));
  EXPECT_TRUE(picker->categoryExpanded(AIServiceCategory::videoGeneration));
  EXPECT_TRUE(picker->tierExpanded(VideoModelTier::flagship));
  EXPECT_TRUE(picker->tierExpanded(VideoModelTier::bestValue));
  EXPECT_FALSE(picker->tierExpanded(VideoModelTier::more));
  EXPECT_FALSE(picker->imageEditExpanded());
}

// The hint flag is set, so every flag is read once and none is written. "TRUE" counts as true, and
// flags the store lacks (video, bestValue, more) take the same defaults as a first run.
TEST_F(ModelPickerTest, LaterRunsReadTheFlagsAndWriteNothing) {
  store->values = {{"ai_model_selector_video_hint_shown", "true"},
                   {"ai_model_selector_category_expanded_textGeneration", "TRUE"},
                   {"ai_model_selector_category_expanded_imageGeneration", "false"},
                   {"video_subgroup_expanded_flagship", "false"},
                   {"ai_model_selector_image_edit_expanded", "true"}};
  auto picker = open();
  const QStringList expected{
      QStringLiteral("read:ai_model_selector_video_hint_shown"),
      QStringLiteral("read:ai_model_selector_category_expanded_textGeneration"),
      QStringLiteral("read:ai_model_selector_category_expanded_imageGeneration"),
      QStringLiteral("read:ai_model_selector_category_expanded_videoGeneration"),
      QStringLiteral("read:video_subgroup_expanded_flagship"),
      QStringLiteral("read:video_subgroup_expanded_bestValue"),
      QStringLiteral("read:video_subgroup_expanded_more"),
      QStringLiteral("read:ai_model_selector_image_edit_expanded"),
  };
  EXPECT_EQ(store->calls, expected);
  EXPECT_TRUE(picker->categoryExpanded(AIServiceCategory::textGeneration));
  EXPECT_FALSE(picker->categoryExpanded(AIServiceCategory::imageGeneration));
  EXPECT_TRUE(picker->categoryExpanded(AIServiceCategory::videoGeneration)) << "missing: open";
  EXPECT_FALSE(picker->tierExpanded(VideoModelTier::flagship));
  EXPECT_TRUE(picker->tierExpanded(VideoModelTier::bestValue)) << "missing: open";
  EXPECT_FALSE(picker->tierExpanded(VideoModelTier::more)) << "missing: closed";
  EXPECT_TRUE(picker->imageEditExpanded());
}

// The inner block destroys the first picker before the second opens; category and tier choices
// travel through the shared store, tile expansion does not.
TEST_F(ModelPickerTest, ChoicesCarryToTheNextShowingButTilesStartClosed) {
  {
    auto first = open();
    category(*first, AIServiceCategory::videoGeneration)->toggle();
    first->toggleTier(VideoModelTier::more);
    first->tile(QStringLiteral("videoGeneration_falSora2"))->setExpanded(true);
    test::pumpEvents();
  }
  auto second = open();
  // Video starts open by default, so the single toggle closed it and the second picker reads it
  // closed.
  EXPECT_FALSE(second->categoryExpanded(AIServiceCategory::videoGeneration));
  EXPECT_TRUE(second->tierExpanded(VideoModelTier::more));
  EXPECT_FALSE(second->tile(QStringLiteral("videoGeneration_falSora2"))->expanded());
  EXPECT_FALSE(second->showEditStrengthInfo());
}

// Reads never answer, so only the cap ends the load. At 4999ms there are no sections; at 5000ms
// all three appear, with every category and tier open rather than set to the first-run defaults.
TEST_F(ModelPickerTest, AStoreThatNeverAnswersIsCutOffAtTheCap) {
  store->readsHang = true;
  auto picker = open();
  time.advance(4999ms);
  EXPECT_TRUE(picker->isLoading());
  EXPECT_TRUE(picker->categories().isEmpty());
  time.advance(1ms);
  ASSERT_FALSE(picker->isLoading());
  EXPECT_EQ(picker->categories().size(), 3);
  for (auto c : {AIServiceCategory::textGeneration, AIServiceCategory::imageGeneration, AIServiceCategory::videoGeneration})
    EXPECT_TRUE(picker->categoryExpanded(c));
  for (auto t : {VideoModelTier::flagship, VideoModelTier::bestValue, VideoModelTier::more})
    EXPECT_TRUE(picker->tierExpanded(t)) << "unread tiers show open";

  // The store still hangs; this picker stops loading at its own 1500ms cap, counted from its own
  // open.
  store->calls.clear();
  auto quick = open({.loadCap = 1500ms});
  time.advance(1499ms);
  EXPECT_TRUE(quick->isLoading());
  time.advance(1ms);
  EXPECT_FALSE(quick->isLoading());
}

TEST_F(ModelPickerTest, ASlowLoadGoesOnAfterTheCapAndAppliesWhatItReads) {
  // Reads run one after another, 2s each: the hint answers at 2s, the text flag at 4s, and the
  // image flag would at 6s, so the 5s cap falls between them.
  store->readDelay = 2s;
  store->values = {{"ai_model_selector_video_hint_shown", "true"},
                   {"ai_model_selector_category_expanded_textGeneration", "false"},
                   {"ai_model_selector_category_expanded_imageGeneration", "false"},
                   {"ai_model_selector_image_edit_expanded", "true"}};
  auto picker = open();
  QSignalSpy changed(picker.get(), &ModelPicker::changed);
  time.advance(5s); // the hint and the text flag are read, the image flag not yet
  ASSERT_FALSE(picker->isLoading());
  EXPECT_FALSE(picker->categoryExpanded(AIServiceCategory::textGeneration));
  EXPECT_TRUE(picker->categoryExpanded(AIServiceCategory::imageGeneration));
  // By now the remaining reads have answered and are applied; changed fires for the cap's end and
  // again for the late flags.
  time.advance(20s);
  EXPECT_FALSE(picker->categoryExpanded(AIServiceCategory::imageGeneration));
  EXPECT_TRUE(picker->imageEditExpanded());
  EXPECT_GE(changed.count(), 2);

  // A picker that closed while its load ran: the late end changes nothing.
  auto closing = open();
  closing->dispose();
  time.advance(30s);
  // Disposal keeps the picker from taking the load's late result, so isLoading never turns false.
  EXPECT_TRUE(closing->isLoading());
}

TEST_F(ModelPickerTest, FailedReadsTakeTheDefaults) {
  store->values = {{"ai_model_selector_video_hint_shown", "true"}};
  auto picker = open();
  // Set after the first picker has loaded, so only the second one sees failing reads; it still
  // finishes loading and leaves the image edit section closed.
  store->readsFail = true;
  auto second = open();
  ASSERT_FALSE(second->isLoading());
  EXPECT_FALSE(second->imageEditExpanded());
}

// Builds one line per section: its label, its untiered tile names, then each tier as "label:
// names". The expectation pins section, tier and tile order together.
TEST_F(ModelPickerTest, SectionsFollowTheCategoriesAndTiers) {
  auto picker = open();
  QStringList shown;
  for (QObject *o : picker->categories()) {
    auto *c = qobject_cast<PickerCategory *>(o);
    QStringList names;
    for (QObject *t : c->tiles()) names << qobject_cast<PickerTile *>(t)->name();
    for (QObject *tierObject : c->tiers()) {
      auto *tier = qobject_cast<PickerTier *>(tierObject);
      QStringList tierNames;
      for (QObject *t : tier->tiles()) tierNames << qobject_cast<PickerTile *>(t)->name();
      names << tier->label() + ": " + tierNames.join(", ");
    }
    shown << c->label() + " = " + names.join(" | ");
  }
  const QStringList expected{
      "Text Generation = ChatGPT | Claude | Gemini | Perplexity",
      "Image Generation = GPT Image 1 | GPT Image 1 Mini | Nano Banana",
      "Video Generation = Flagship: Sora 2, Veo 3 | Best Value: Wan 2.6, Kling 3.0, Seedance 1.5 | "
      "More: Hailuo 02 · Text to Video, Hailuo 02 · Image to Video, Hailuo 02 Pro · Text to Video, "
      "Hailuo 02 Pro · Image to Video",
  };
  EXPECT_EQ(shown, expected);
}

TEST_F(ModelPickerTest, ACategoryWithoutRecordsHasNoSection) {
  // With every image record gone, the image section is left out rather than shown empty, and no
  // edit model is found.
  host.records.removeIf([](const auto &r) { return r->category() == AIServiceCategory::imageGeneration; });
  auto picker = open();
  ASSERT_EQ(picker->categories().size(), 2);
  EXPECT_EQ(category(*picker, AIServiceCategory::imageGeneration), nullptr);
  EXPECT_FALSE(picker->hasEditModel());
}

TEST_F(ModelPickerTest, TheAudioSwitchIsOnExactlyTheModelsThatMakeSound) {
  auto picker = open();
  QStringList withAudio;
  for (const auto &record : host.records) {
    // Tile ids are the category name, an underscore and the type name, e.g.
    // "videoGeneration_falVeo3"; the ASSERT requires every record to have a tile.
    auto *t = picker->tile(aiServiceCategoryName(record->category()) + "_" + aiServiceTypeName(record->type()));
    ASSERT_NE(t, nullptr);
    if (t->showsAudio()) withAudio << t->name();
  }
  EXPECT_EQ(withAudio, (QStringList{"Veo 3", "Kling 3.0", "Seedance 1.5"}));

  auto *veo = picker->tile("videoGeneration_falVeo3");
  // Veo's record has no videoAudio value yet, which the tile shows as on.
  EXPECT_TRUE(veo->audio()) << "no value: on";
  veo->setAudio(false);
  test::pumpEvents();
  // One switch change is one updateService on the host's own record, with videoAudio written to
  // false there; no other record gets a value.
  ASSERT_EQ(host.updated.size(), 1u);
  EXPECT_EQ(host.updated[0], host.record(AIServiceType::falVeo3)) << "the host's own record";
  EXPECT_EQ(host.record(AIServiceType::falVeo3)->videoAudio(), false);
  EXPECT_FALSE(veo->audio());
  for (const auto &record : host.records)
    if (record->type() != AIServiceType::falVeo3) EXPECT_FALSE(record->videoAudio().has_value()) << record->name().toStdString();

  // A model without the switch ignores setAudio, so no second update is sent.
  picker->tile("videoGeneration_falSora2")->setAudio(false);
  EXPECT_EQ(host.updated.size(), 1u) << "Sora 2 has no switch";
}

TEST_F(ModelPickerTest, DurationsResolutionAndAspectRatioAreWrittenOnTheRecordAndHandedOn) {
  auto picker = open();
  auto *sora = picker->tile("videoGeneration_falSora2");
  EXPECT_EQ(sora->durationLabels(), (QStringList{"4 seconds", "8 seconds", "12 seconds", "25 seconds"}));
  EXPECT_EQ(sora->durationIndex(), 0) << "no value: the effective duration";
  EXPECT_EQ(picker->tile("videoGeneration_falWan26")->durationLabels(), (QStringList{"5 seconds", "10 seconds", "15 seconds"}));
  EXPECT_EQ(sora->resolutionIndex(), 0);
  EXPECT_EQ(sora->aspectRatioIndex(), 0);

  // Indices pick from the tile's lists: duration 2 is 12, resolution 1 is "1080p", aspect ratio 2
  // is "1:1".
  sora->chooseDuration(2);
  sora->chooseResolution(1);
  sora->chooseAspectRatio(2);
  sora->chooseDuration(4); // no such item: ignored
  sora->chooseAspectRatio(-1);
  test::pumpEvents();
  const auto record = host.record(AIServiceType::falSora2);
  EXPECT_EQ(record->videoDuration(), 12);
  EXPECT_EQ(record->videoResolution(), QStringLiteral("1080p"));
  EXPECT_EQ(record->videoAspectRatio(), QStringLiteral("1:1"));
  // Out-of-range indices (4 of four items, and -1) send nothing. Only the three valid choices
  // reach the host, each with a JSON snapshot showing its own field.
  ASSERT_EQ(host.updated.size(), 3u);
  EXPECT_EQ(host.updatedJson[0]["videoDuration"], 12);
  EXPECT_EQ(host.updatedJson[1]["videoResolution"], "1080p");
  EXPECT_EQ(host.updatedJson[2]["videoAspectRatio"], "1:1");
  EXPECT_EQ(sora->durationIndex(), 2);
  EXPECT_EQ(sora->resolutionIndex(), 1);
  EXPECT_EQ(sora->aspectRatioIndex(), 2);
}

TEST_F(ModelPickerTest, SelectModelCallsSetCurrentServiceAndAsksToClose) {
  auto picker = open();
  QSignalSpy close(picker.get(), &ModelPicker::closeRequested);
  // Selecting hands the host's own record to setCurrentService and emits closeRequested.
  picker->tile("videoGeneration_falKling3")->select();
  ASSERT_EQ(host.selected.size(), 1u);
  EXPECT_EQ(host.selected[0], host.record(AIServiceType::falKling3));
  EXPECT_EQ(close.count(), 1);
  // Also for the model that is already current.
  picker->tile("videoGeneration_falKling3")->select();
  EXPECT_EQ(host.selected.size(), 2u);
  EXPECT_EQ(close.count(), 2);
}

TEST_F(ModelPickerTest, TheVariantLineShowsTheSettingsNumber) {
  auto picker = open();
  auto *gpt = picker->tile("imageGeneration_gptImage1");
  EXPECT_TRUE(gpt->showsVariantLine());
  EXPECT_EQ(gpt->variantLinePrefix(), QStringLiteral("1 image per edit · "));
  QSignalSpy changed(gpt, &PickerTile::changed);
  // settings() returns a copy, so the new count reaches the tile only through the host's changed
  // notice, turning 1 into 3 in the prefix.
  host.userSettings.imageVariants = 3;
  emit host.changed();
  EXPECT_GE(changed.count(), 1) << "the host's notice rebuilds the tiles";
  EXPECT_EQ(gpt->variantLinePrefix(), QStringLiteral("3 images per edit · "));
  QStringList withLine;
  // showsVariantLineFor is asked per type, without a tile; exactly the three image records pass.
  for (const auto &record : host.records)
    if (PickerTile::showsVariantLineFor(record->type())) withLine << record->name();
  EXPECT_EQ(withLine, (QStringList{"GPT Image 1", "GPT Image 1 Mini", "Nano Banana"}));
}

TEST_F(ModelPickerTest, TheVariantLineOpensTheEditSettingsAndStoresThatTheyAreOpen) {
  auto picker = open();
  QSignalSpy scroll(picker.get(), &ModelPicker::scrollToImageEditRequested);
  // One call opens the edit settings, asks the view once to scroll there, and stores "true" for
  // the flag.
  picker->scrollToImageEditSettings();
  test::pumpEvents();
  EXPECT_TRUE(picker->imageEditExpanded());
  EXPECT_EQ(scroll.count(), 1);
  EXPECT_EQ(store->values.value("ai_model_selector_image_edit_expanded"), QStringLiteral("true"));
  // The first picker is destroyed before the next opens, and the next reads the stored flag.
  picker.reset();
  EXPECT_TRUE(open()->imageEditExpanded()) << "the next showing has them open";
}

TEST_F(ModelPickerTest, StrengthFollowsTheDragAndIsStoredOnce300msAfterTheLastRelease) {
  auto picker = open();
  const auto nano = host.record(AIServiceType::falNanoBanana);
  EXPECT_DOUBLE_EQ(picker->editStrength(), 3.5);
  // Dragging snaps to steps of 0.5 and caps at 10: 6.2 gives 6.0 and 12 gives 10.0, written on the
  // record without telling the host.
  picker->setEditStrength(6.2);
  EXPECT_EQ(nano->kontextGuidanceScale(), 6.0) << "steps of 0.5, on the record at once";
  EXPECT_EQ(picker->editStrengthText(), QStringLiteral("6.0"));
  picker->setEditStrength(12);
  EXPECT_EQ(nano->kontextGuidanceScale(), 10.0);
  EXPECT_TRUE(host.updated.empty()) << "dragging tells the host nothing";

  // Each release restarts a 300ms wait. Releases come at 0, 200ms and 450ms, so the save falls due
  // at 750ms: at 749ms nothing is sent, and at 750ms one update carries only the last value, 8.5.
  picker->releaseEditStrength(7.5);
  time.advance(200ms);
  picker->releaseEditStrength(8.0);
  time.advance(250ms);
  picker->releaseEditStrength(8.5);
  time.advance(299ms);
  EXPECT_TRUE(host.updated.empty());
  time.advance(1ms);
  ASSERT_EQ(host.updated.size(), 1u);
  EXPECT_EQ(host.updated[0], nano);
  EXPECT_EQ(host.updatedJson[0]["kontextGuidanceScale"], 8.5);
  time.advance(5s);
  EXPECT_EQ(host.updated.size(), 1u);
}

TEST_F(ModelPickerTest, DisposeSavesAPendingStrengthInsteadOfDroppingIt) {
  auto picker = open();
  picker->releaseEditStrength(9.0);
  time.advance(100ms);
  // Dispose at 100ms sends the pending 9.0 at once. Its timer does not fire afterwards, and
  // destroying the disposed picker does not save again.
  picker->dispose();
  ASSERT_EQ(host.updated.size(), 1u) << "saved when the picker ends";
  EXPECT_EQ(host.updatedJson[0]["kontextGuidanceScale"], 9.0);
  time.advance(1s);
  EXPECT_EQ(host.updated.size(), 1u) << "and only then";
  picker.reset();
  EXPECT_EQ(host.updated.size(), 1u);

  // A picker with no release pending sends nothing when destroyed.
  auto idle = open();
  idle.reset();
  EXPECT_EQ(host.updated.size(), 1u) << "nothing pending, nothing saved";
}

TEST_F(ModelPickerTest, VariantsGoOnTheRecordThenIntoTheSettings) {
  const auto nano = host.record(AIServiceType::falNanoBanana);
  nano->setKontextNumImages(3); // as the state sets it at start from imageVariants 3
  auto picker = open();
  // The index is the image count minus one: 3 images is index 2.
  EXPECT_EQ(picker->variantsIndex(), 2);
  EXPECT_EQ(picker->variantLabels(), (QStringList{"1 image", "2 images", "3 images", "4 images"}));

  // Index 1 is 2 images: set first on the record, then sent with updateService, then stored as
  // imageVariants 2 in the settings.
  picker->chooseVariants(1);
  test::pumpEvents();
  EXPECT_EQ(nano->kontextNumImages(), 2);
  ASSERT_EQ(host.updated.size(), 1u);
  EXPECT_EQ(host.updated[0], nano);
  ASSERT_EQ(host.settingsUpdates.size(), 1u);
  EXPECT_EQ(host.settingsUpdates[0].imageVariants, 2);
  EXPECT_EQ(picker->variantsIndex(), 1);

  // Index 7 is past the four items and is ignored.
  picker->chooseVariants(7);
  EXPECT_EQ(host.updated.size(), 1u) << "no such item: ignored";

  host.failUpdates = true;
  // Index 3 is 4 images: it is set on the record, but updateService throws, so the settings are
  // not updated.
  picker->chooseVariants(3);
  test::pumpEvents();
  EXPECT_EQ(nano->kontextNumImages(), 4) << "the record keeps the choice";
  EXPECT_EQ(host.settingsUpdates.size(), 1u);
}

TEST_F(ModelPickerTest, TheLauncherMakesANewPickerEachTime) {
  ModelPickerLauncher launcher(host, store, {.timers = &time.timers()});
  launcher.open();
  QPointer<ModelPicker> first = launcher.picker();
  ASSERT_TRUE(first);
  first->tile("videoGeneration_falSora2")->setExpanded(true);
  first->releaseEditStrength(2.0);
  // Closing disposes the picker, which sends its pending 2.0, and drops it from the launcher at
  // once; the object itself is deleted later, when deferred deletes run.
  launcher.close();
  EXPECT_EQ(launcher.picker(), nullptr);
  EXPECT_EQ(host.updated.size(), 1u) << "closing saves the pending strength";
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(first) << "disposed";
  // Reopening builds a fresh picker, so the tile expanded in the first one starts closed.
  launcher.open();
  ASSERT_NE(launcher.picker(), nullptr);
  EXPECT_FALSE(launcher.picker()->tile("videoGeneration_falSora2")->expanded());
}

} // namespace
} // namespace orvel
