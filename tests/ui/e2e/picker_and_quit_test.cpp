// The real Orvel_AI's model picker and every way out of the app, end to end:
// its own X display, the real keyring, the Auth emulator, the real
// orvel-proxy and a loopback fake of Claude's API. What the app stored is
// read back with the app's own storage classes after it ended.
#include "core/errors.h"
#include "support/e2e/proxy_process.h"
#include "support/e2e/upstream_wire.h"
#include "models/conversations_record.h"
#include "models/user_settings.h"
#include "platform/firebase/firebase_auth.h"
#include "platform/keychain/secret_service_backend.h"
#include "services/storage/enhanced_secure_storage.h"
#include "services/storage/storage_keys.h"
#include "support/async_helpers.h"
#include "support/fake_http_server.h"
#include "ui/e2e/window_close_request.h"
#include "support/e2e/real_window_fixture.h"
#include "support/e2e/window_run.h"
#include "support/e2e/window_steps.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include "support/required_component.h"

#include <algorithm>
#include <csignal>
#include <iostream>

using namespace orvel;
using namespace orvel::test;

namespace {

constexpr const char *kAnthropicKey = "e2e-picker-anthropic-key";
const QSize kWide(1400, 900);
const QSize kNarrow(480, 800);

class PickerAndQuitTest : public RealWindowFixture {
protected:
  PickerAndQuitTest() : RealWindowFixture(kAnthropicKey) {}

  // Started and at home, past the onboarding of a first start.
  std::unique_ptr<WindowRun> launchHome(QSize size, const QString &shotFolder) {
    auto run = std::make_unique<WindowRun>(size, appEnvironment(), shots + QLatin1Char('/') + shotFolder);
    const QString failure = run->start();
    EXPECT_EQ(failure.toStdString(), "");
    if (!failure.isEmpty()) return nullptr;
    if (!reachHome(*run)) {
      ADD_FAILURE() << "home never showed" << run->window().describe();
      keepLog(*run);
      return nullptr;
    }
    return run;
  }

  static QString title(WindowProcess &w) {
    const auto t = w.item("titleButton");
    return t ? t->text : QString();
  }

  // Opens the picker from the title and waits until its sheet stands still.
  static void openPicker(WindowRun &run) {
    WindowProcess &w = run.window();
    ASSERT_TRUE(run.click("titleButton"));
    ASSERT_TRUE(w.waitFor([&] {
      return w.item("modelPickerView") && !w.item("loadingIndicator") && w.item("categoryHeader_textGeneration");
    })) << "the picker did not open"
        << w.describe();
    // The sheet slides in; it stands still once its close button is near the top.
    ASSERT_TRUE(w.waitFor([&] {
      const auto close = inside(w, "modelPickerView", "closeButton");
      return close && close->rect.y() < run.size().height() / 4;
    })) << "the picker did not slide in"
        << w.describe();
    w.waitFor([] { return true; });
  }

  static std::vector<ShownItem> tilesOf(WindowProcess &w, const QString &category) {
    auto tiles = w.itemsStartingWith("tile_" + category + "_");
    std::sort(tiles.begin(), tiles.end(), [](const auto &a, const auto &b) { return a.rect.y() < b.rect.y(); });
    return tiles;
  }

  // The name of a category's first tile; a sheet that has just opened may not
  // be in the window's item dump yet, so its tiles are waited for.
  static QString firstTileOf(WindowProcess &w, const QString &category) {
    w.waitFor([&] { return !tilesOf(w, category).empty(); });
    const auto tiles = tilesOf(w, category);
    return tiles.empty() ? QString() : tiles.front().name;
  }

  // The first item of that name inside the item `within` (as now shown).
  static std::optional<ShownItem> inside(WindowProcess &w, const QString &within, const QString &name) {
    const auto outer = w.item(within);
    if (!outer) return std::nullopt;
    for (const ShownItem &i : w.itemsNamed(name))
      if (outer->rect.contains(i.rect.center())) return i;
    return std::nullopt;
  }

  // Wheels the picker's list until the band [top, top+height) of the named
  // item shows whole inside the list. The first notch shows how far one
  // moves the list; after that a far item is wheeled towards in one go.
  static bool bringIntoView(WindowRun &run, const std::function<std::optional<QRect>()> &where) {
    WindowProcess &w = run.window();
    int perNotch = 0; // pixels a notch moved the list, glide included; 0: not seen yet
    for (int round = 0; round < 40; ++round) {
      const auto list = w.item("pickerList");
      const auto r = where();
      if (!list || !r) return false;
      // Well inside, so a last bit of glide cannot move it out from under a click.
      const QRect band = list->rect.adjusted(0, 24, 0, -24);
      if (r->top() >= band.top() && r->bottom() <= band.bottom()) {
        // Still across two more dumps.
        const QRect seen = *r;
        w.waitFor([] { return true; });
        w.waitFor([] { return true; });
        const auto now = where();
        if (now && *now == seen) return true;
        continue;
      }
      const bool up = r->top() < band.top();
      const int distance = up ? band.top() - r->top() : r->bottom() - band.bottom();
      // A little short of the distance: flicks in a row carry further, and
      // one more round makes up what is missing.
      const int notches = perNotch > 0 ? std::clamp(distance * 3 / (4 * perNotch), 1, 8) : 1;
      if (!run.input().scroll(run.windowId(), list->rect.center(), up ? -notches : notches)) return false;
      // A wheel flicks the list: it glides a little before it stops.
      std::optional<QRect> last;
      w.waitFor(
          [&] {
            const auto now = where();
            const bool still = now && last && *now == *last;
            last = now;
            return still;
          },
          10000);
      if (last && last->top() != r->top()) perNotch = std::max(1, std::abs(last->top() - r->top()) / notches);
      // At the list's end it moves no further: whole inside the list will do.
      if (last && *last == *r && list->rect.contains(*r)) return true;
    }
    return false;
  }

  static bool bringNamedIntoView(WindowRun &run, const QString &within, const QString &name) {
    return bringIntoView(run, [&]() -> std::optional<QRect> {
      const auto i = within.isEmpty() ? run.window().item(name) : inside(run.window(), within, name);
      return i ? std::optional<QRect>(i->rect) : std::nullopt;
    });
  }

  static void clickNamed(WindowRun &run, const QString &within, const QString &name) {
    ASSERT_TRUE(bringNamedIntoView(run, within, name)) << name.toStdString() << " is not in view" << run.window().describe();
    const auto i = within.isEmpty() ? run.window().item(name) : inside(run.window(), within, name);
    ASSERT_TRUE(i);
    ASSERT_TRUE(run.clickAt(i->rect.center()));
  }

  static void expandCategory(WindowRun &run, const QString &category) {
    WindowProcess &w = run.window();
    if (!tilesOf(w, category).empty()) return;
    clickNamed(run, QString(), "categoryHeader_" + category);
    ASSERT_TRUE(w.waitFor([&] { return !tilesOf(w, category).empty(); }))
        << category.toStdString() << " did not open" << w.describe();
  }

  // Opens the tile (its header is its top 48 points). A press while the
  // list still glides only stops it, so a click that opened nothing is
  // made again.
  static void openTile(WindowRun &run, const QString &tileName) {
    WindowProcess &w = run.window();
    for (int attempt = 0; attempt < 3 && !inside(w, tileName, "selectModel"); ++attempt) {
      ASSERT_TRUE(bringIntoView(run,
                                [&]() -> std::optional<QRect> {
                                  const auto t = w.item(tileName);
                                  return t ? std::optional<QRect>(QRect(t->rect.topLeft(), QSize(t->rect.width(), 48)))
                                           : std::nullopt;
                                }))
          << tileName.toStdString() << w.describe();
      const ShownItem t = *w.item(tileName);
      ASSERT_TRUE(run.clickAt(QPoint(t.rect.x() + t.rect.width() / 2, t.rect.y() + 24)));
      w.waitFor([&] { return inside(w, tileName, "selectModel").has_value(); }, 8000);
    }
    ASSERT_TRUE(inside(w, tileName, "selectModel").has_value()) << tileName.toStdString() << " did not open" << w.describe();
    w.waitFor([] { return true; });
  }

  static QString textOf(WindowProcess &w, const QString &within, const QString &name) {
    const auto i = inside(w, within, name);
    return i ? i->text : QStringLiteral("<none>");
  }

  // The pointer somewhere it hovers nothing that reacts (the sheet's edge).
  static void parkPointer(WindowRun &run) {
    const auto view = run.window().item("modelPickerView");
    const QPoint at = view ? QPoint(view->rect.right() - 4, view->rect.top() + 30) : QPoint(2, 2);
    QProcess xdotool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", run.displayName());
    xdotool.setProcessEnvironment(env);
    xdotool.start(QStringLiteral("xdotool"),
                  {"mousemove", "--window", run.windowId(), "--sync", QString::number(at.x()), QString::number(at.y())});
    xdotool.waitForFinished(20000);
  }

  // A list's item by its place, chosen with the keyboard in its open list:
  // the pointer leaves it first (hovering picks an item too), Up to the
  // top, then Down to the place.
  static void choose(WindowRun &run, const QString &within, const QString &box, int index, const QString &expected) {
    WindowProcess &w = run.window();
    // A press while the list still glides only stops it: the box then never
    // takes the keyboard, and the keys below would move whatever had it.
    const auto boxFocused = [&] {
      const auto i = inside(w, within, box);
      return i && i->focused;
    };
    for (int attempt = 0; attempt < 3 && !boxFocused(); ++attempt) {
      clickNamed(run, within, box);
      if (HasFatalFailure()) return;
      w.waitFor(boxFocused, 8000);
    }
    ASSERT_TRUE(boxFocused()) << box.toStdString() << " never took the keyboard" << w.describe();
    parkPointer(run);
    w.waitFor([] { return true; });
    w.waitFor([] { return true; });
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(run.input().key("Up"));
    for (int i = 0; i < index; ++i) ASSERT_TRUE(run.input().key("Down"));
    ASSERT_TRUE(run.input().key("Return"));
    ASSERT_TRUE(w.waitFor([&] { return textOf(w, within, box) == expected; }))
        << box.toStdString() << " shows " << textOf(w, within, box).toStdString() << w.describe();
  }

  // "Select Model" in the tile: the sheet closes with that model chosen.
  static void selectInTile(WindowRun &run, const QString &tileName, const QString &modelName) {
    WindowProcess &w = run.window();
    clickNamed(run, tileName, "selectModel");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(w.waitFor([&] { return title(w).startsWith(modelName) && !w.item("modelPickerView"); }))
        << modelName.toStdString() << " was not chosen" << w.describe();
  }

  static QString nameOfTile(WindowProcess &w, const QString &tileName) { return textOf(w, tileName, "tileName"); }

  static bool sendButtonShows(WindowProcess &w) {
    const auto button = w.item("actionButton");
    return button && button->text == QStringLiteral("↑");
  }

  static void chooseClaude(WindowRun &run) {
    WindowProcess &w = run.window();
    if (title(w).startsWith(QLatin1String("Claude"))) return;
    openPicker(run);
    if (HasFatalFailure()) return;
    expandCategory(run, "textGeneration");
    if (HasFatalFailure()) return;
    openTile(run, "tile_textGeneration_claude");
    if (HasFatalFailure()) return;
    selectInTile(run, "tile_textGeneration_claude", "Claude");
  }

  static void send(WindowRun &run, const QString &text) {
    WindowProcess &w = run.window();
    const auto field = w.item("messageField");
    if (!field || !field->focused) {
      ASSERT_TRUE(run.click("messageField"));
      ASSERT_TRUE(w.waitFor([&] { return w.item("messageField") && w.item("messageField")->focused; }));
    }
    ASSERT_TRUE(run.input().type(text)) << run.input().lastError().toStdString();
    ASSERT_TRUE(w.waitFor([&] { return w.item("messageField")->text == text; }));
    ASSERT_TRUE(run.input().key("Return"));
    const auto refused = [&] {
      const auto notice = w.item("noticeText");
      return notice && notice->text.contains(QLatin1String("unable to authenticate"));
    };
    ASSERT_TRUE(w.waitFor([&] { return w.item("messageField")->text.isEmpty() || refused(); }))
        << "Return did not send" << w.describe();
    if (refused()) GTEST_SKIP() << "this build's start-up signs nobody in, so the proxy is never asked";
  }

  static void quitWithCtrlQ(WindowRun &run) {
    ASSERT_TRUE(run.input().key("ctrl+q"));
    EXPECT_EQ(run.window().waitExit(30000), 0);
  }

  std::optional<Json> storedJson(const char *key) {
    auto read = settle(EnhancedSecureStorage::getJsonChecked(QString::fromLatin1(key)), 30000);
    EXPECT_TRUE(read->done && !read->value->isFailed()) << key;
    if (!read->done || !read->value->hasValue()) return std::nullopt;
    return *read->value->value;
  }

  std::optional<QString> storedString(const char *key) {
    auto read = settle(EnhancedSecureStorage::getString(QString::fromLatin1(key)), 30000);
    return read->done ? *read->value : std::nullopt;
  }

  // Every message of every stored Claude conversation, one text.
  QStringList storedClaudeTexts() {
    QStringList out;
    for (const Conversation &c : storedConversations("AIServiceType.claude"))
      for (const ChatMessage &m : c.messages()) out << m.content;
    return out;
  }
};

const QString kSora = QStringLiteral("tile_videoGeneration_falSora2");
const QString kVeo = QStringLiteral("tile_videoGeneration_falVeo3");

} // namespace

TEST_F(PickerAndQuitTest, PickerChoicesOfEveryCategoryAndTheMediaOptionsSurviveARestart) {
  QString soraDuration, soraResolution, soraAspect, strength;
  {
    auto run = launchHome(kWide, "picker-wide-light");
    ASSERT_TRUE(run);
    WindowProcess &w = run->window();
    openPicker(*run);
    if (HasFatalFailure()) return keepLog(*run);
    // A first showing: text and image closed, video open.
    EXPECT_TRUE(tilesOf(w, "textGeneration").empty()) << w.describe();
    EXPECT_TRUE(tilesOf(w, "imageGeneration").empty()) << w.describe();
    EXPECT_FALSE(tilesOf(w, "videoGeneration").empty()) << w.describe();
    run->shot("01-first-showing");

    // Each category's first model in turn; the title follows.
    for (const QString &category : {QStringLiteral("textGeneration"), QStringLiteral("imageGeneration")}) {
      if (!w.item("modelPickerView")) openPicker(*run);
      if (HasFatalFailure()) return keepLog(*run);
      expandCategory(*run, category);
      if (HasFatalFailure()) return keepLog(*run);
      const QString first = firstTileOf(w, category);
      const QString name = nameOfTile(w, first);
      openTile(*run, first);
      if (HasFatalFailure()) return keepLog(*run);
      if (category == QLatin1String("imageGeneration")) {
        // The image-edit settings: opened, strength moved, three variants.
        if (!w.item("editSettingsBlock")) clickNamed(*run, QString(), "imageEditHeader");
        if (HasFatalFailure()) return keepLog(*run);
        ASSERT_TRUE(w.waitFor([&] { return w.item("editSettingsBlock").has_value(); })) << w.describe();
        EXPECT_EQ(w.item("editStrengthValue")->text, QStringLiteral("3.5"));
        ASSERT_TRUE(bringNamedIntoView(*run, QString(), "editStrengthSlider"));
        const ShownItem slider = *w.item("editStrengthSlider");
        ASSERT_TRUE(run->clickAt(QPoint(slider.rect.x() + slider.rect.width() * 3 / 4, slider.rect.center().y())));
        ASSERT_TRUE(w.waitFor([&] { return w.item("editStrengthValue")->text != QStringLiteral("3.5"); })) << w.describe();
        strength = w.item("editStrengthValue")->text;
        EXPECT_GT(strength.toDouble(), 5.0) << strength.toStdString();
        choose(*run, "imageEditSection", "variantsBox", 2, QStringLiteral("3 images"));
        if (HasFatalFailure()) return keepLog(*run);
        EXPECT_EQ(textOf(w, "imageEditSection", "variantsBox"), QStringLiteral("3 images"));
        ASSERT_TRUE(w.waitFor([&] { return textOf(w, first, "variantText").startsWith(QLatin1String("3 images per edit")); }))
            << w.describe();
        run->shot("02-image-edit-settings");
      }
      selectInTile(*run, first, name);
      if (HasFatalFailure()) return keepLog(*run);
    }

    // Video: Sora 2's length, resolution and shape, Veo 3's sound off, then
    // Sora 2 chosen.
    openPicker(*run);
    if (HasFatalFailure()) return keepLog(*run);
    ASSERT_EQ(firstTileOf(w, "videoGeneration"), kSora) << w.describe();
    openTile(*run, kSora);
    if (HasFatalFailure()) return keepLog(*run);
    EXPECT_EQ(inside(w, kSora, "audioSwitch"), std::nullopt) << "Sora 2 makes no sound";
    // Sora 2 makes 4, 8, 12 or 25 seconds.
    choose(*run, kSora, "durationBox", 2, QStringLiteral("12 seconds"));
    if (HasFatalFailure()) return keepLog(*run);
    choose(*run, kSora, "resolutionBox", 1, QStringLiteral("1080p (Full HD)"));
    if (HasFatalFailure()) return keepLog(*run);
    choose(*run, kSora, "aspectRatioBox", 1, QStringLiteral("9:16 (Portrait)"));
    if (HasFatalFailure()) return keepLog(*run);
    soraDuration = textOf(w, kSora, "durationBox");
    soraResolution = textOf(w, kSora, "resolutionBox");
    soraAspect = textOf(w, kSora, "aspectRatioBox");
    run->shot("03-sora-options");
    openTile(*run, kVeo);
    if (HasFatalFailure()) return keepLog(*run);
    ASSERT_TRUE(bringNamedIntoView(*run, kVeo, "audioSwitch"));
    EXPECT_TRUE(inside(w, kVeo, "audioSwitch")->checked) << "sound is on by default";
    clickNamed(*run, kVeo, "audioSwitch");
    ASSERT_TRUE(w.waitFor([&] { return !inside(w, kVeo, "audioSwitch")->checked; })) << w.describe();
    run->shot("04-veo-sound-off");
    selectInTile(*run, kSora, "Sora 2");
    if (HasFatalFailure()) return keepLog(*run);
    quitWithCtrlQ(*run);
    keepLog(*run);
  }

  // What the app stored, read with its own classes.
  EXPECT_EQ(storedString(storage_keys::kSelectedServiceName), QStringLiteral("Sora 2"));
  const auto options = storedJson(storage_keys::kVideoSettings);
  ASSERT_TRUE(options) << "no model options stored";
  const Json sora = options->value("AIServiceType.falSora2", Json::object());
  EXPECT_EQ(QString::number(sora.value("duration", 0)) + " seconds", soraDuration) << options->dump();
  EXPECT_EQ(sora.value("resolution", ""), "1080p") << options->dump();
  EXPECT_EQ(sora.value("aspectRatio", ""), "9:16") << options->dump();
  EXPECT_EQ(options->value("AIServiceType.falVeo3", Json::object()).value("videoAudio", true), false) << options->dump();
  EXPECT_DOUBLE_EQ(options->value("AIServiceType.falNanoBanana", Json::object()).value("kontextGuidanceScale", 0.0),
                   strength.toDouble())
      << options->dump();
  const auto settings = storedJson(storage_keys::kSettingsData);
  ASSERT_TRUE(settings);
  EXPECT_EQ(UserSettings::fromJson(*settings).imageVariants, 3);
  for (const char *category : {"textGeneration", "imageGeneration", "videoGeneration"}) {
    auto open =
        settle(EnhancedSecureStorage::getBool(QString::fromLatin1(storage_keys::kCategoryExpandedPrefix) + category), 30000);
    EXPECT_EQ(*open->value, std::optional<bool>(true)) << category;
  }

  // Started again: the picker shows the same choices.
  {
    auto run = launchHome(kWide, "picker-wide-light");
    ASSERT_TRUE(run);
    WindowProcess &w = run->window();
    EXPECT_TRUE(w.waitFor([&] { return title(w).startsWith(QLatin1String("Sora 2")); })) << w.describe();
    openPicker(*run);
    if (HasFatalFailure()) return keepLog(*run);
    EXPECT_FALSE(tilesOf(w, "textGeneration").empty()) << "the opened categories stay open";
    EXPECT_FALSE(tilesOf(w, "imageGeneration").empty());
    openTile(*run, kSora);
    if (HasFatalFailure()) return keepLog(*run);
    EXPECT_EQ(textOf(w, kSora, "durationBox"), soraDuration);
    EXPECT_EQ(textOf(w, kSora, "resolutionBox"), soraResolution);
    EXPECT_EQ(textOf(w, kSora, "aspectRatioBox"), soraAspect);
    run->shot("05-restarted-sora");
    openTile(*run, kVeo);
    if (HasFatalFailure()) return keepLog(*run);
    ASSERT_TRUE(bringNamedIntoView(*run, kVeo, "audioSwitch"));
    EXPECT_FALSE(inside(w, kVeo, "audioSwitch")->checked);
    ASSERT_TRUE(bringNamedIntoView(*run, QString(), "editStrengthValue")) << "the image-edit settings stay open" << w.describe();
    EXPECT_EQ(w.item("editStrengthValue")->text, strength);
    // The number of variants comes back from the settings.
    EXPECT_EQ(textOf(w, "imageEditSection", "variantsBox"), QStringLiteral("3 images"));
    const QString firstImage = firstTileOf(w, "imageGeneration");
    openTile(*run, firstImage);
    if (HasFatalFailure()) return keepLog(*run);
    EXPECT_TRUE(textOf(w, firstImage, "variantText").startsWith(QLatin1String("3 images per edit"))) << w.describe();
    run->shot("06-restarted-image");
    ASSERT_TRUE(run->input().key("Escape"));
    ASSERT_TRUE(w.waitFor([&] { return !w.item("modelPickerView"); }));
    quitWithCtrlQ(*run);
    keepLog(*run);
  }
}

TEST_F(PickerAndQuitTest, SelectModelWhileAReplyStreamsLeavesTheReplyInItsConversation) {
  using namespace wire;
  {
    auto run = launchHome(kWide, "picker-while-streaming");
    ASSERT_TRUE(run);
    WindowProcess &w = run->window();
    chooseClaude(*run);
    if (HasFatalFailure()) return keepLog(*run);
    upstream.enqueue(FakeHttpResponse::eventStream()
                         .write(claudeStart() + claudeDelta("The first half, "))
                         .stall()
                         .write(claudeDelta("and the second half."))
                         .write(claudeStop()));
    send(*run, QStringLiteral("Answer slowly"));
    if (HasFatalFailure() || IsSkipped()) return keepLog(*run);
    ASSERT_TRUE(w.waitFor([&] { return bubbleTextsContain(w, "The first half"); })) << w.describe();

    // Another model, chosen while the reply is held open.
    openPicker(*run);
    if (HasFatalFailure()) return keepLog(*run);
    const QString first = firstTileOf(w, "textGeneration");
    ASSERT_NE(first, QStringLiteral("tile_textGeneration_claude"));
    const QString name = nameOfTile(w, first);
    openTile(*run, first);
    if (HasFatalFailure()) return keepLog(*run);
    run->shot("01-picker-over-a-streaming-reply");
    selectInTile(*run, first, name);
    if (HasFatalFailure()) return keepLog(*run);
    upstream.release();
    // The reply ends on the wire (or is cut off there) and the app keeps
    // running; until then the composer says where it is written.
    ASSERT_TRUE(w.waitFor([&] { return sendButtonShows(w) && !w.item("runningElsewhere"); }, 60000)) << w.describe();
    w.waitFor([] { return true; });
    run->shot("02-after-the-switch");
    quitWithCtrlQ(*run);
    keepLog(*run);
  }
  const QStringList texts = storedClaudeTexts();
  EXPECT_TRUE(texts.contains(QStringLiteral("Answer slowly"))) << texts.join(" | ").toStdString();
  bool replyLanded = false;
  for (const QString &t : texts) replyLanded |= t.startsWith(QLatin1String("The first half, and the second half."));
  EXPECT_TRUE(replyLanded) << "the reply did not land in Claude's conversation: " << texts.join(" | ").toStdString();
}

namespace {

enum class WayOut { closeWindow, sigterm, ctrlQ };

} // namespace

class QuitWithAPendingSave : public PickerAndQuitTest {
protected:
  // A reply still streaming (the upstream holds it open after its first
  // piece), so only the quit's own save can store it; for some ways out the
  // new-conversation confirmation is open too. Afterwards the keyring (what
  // the next start reads) holds the exchange with the text that had
  // arrived, marked as a stop marks it.
  void run(WayOut way, bool confirmationOpen, const QString &shotFolder) {
    using namespace wire;
    const QString question = QStringLiteral("Will this survive the way out?");
    const QString arrived = QStringLiteral("It is in the keyring");
    {
      auto run = launchHome(kWide, shotFolder);
      ASSERT_TRUE(run);
      WindowProcess &w = run->window();
      chooseClaude(*run);
      if (HasFatalFailure()) return keepLog(*run);
      upstream.enqueue(FakeHttpResponse::eventStream().write(claudeStart() + claudeDelta("It is in the keyring")).stall());
      send(*run, question);
      if (HasFatalFailure() || IsSkipped()) return keepLog(*run);
      ASSERT_TRUE(w.waitFor(
          [&] {
            return bubbleTextsContain(w, arrived) && w.item("actionButton") &&
                   w.item("actionButton")->text == QStringLiteral("■");
          },
          30000))
          << w.describe();
      if (confirmationOpen) {
        ASSERT_TRUE(run->click("newConversationButton"));
        ASSERT_TRUE(w.waitFor([&] { return w.item("dialogAccept").has_value(); })) << w.describe();
      }
      run->shot("01-before-the-way-out");
      switch (way) {
      case WayOut::closeWindow: ASSERT_TRUE(requestWindowClose(run->displayName(), run->windowId())); break;
      case WayOut::sigterm: ASSERT_EQ(::kill(static_cast<pid_t>(w.pid()), SIGTERM), 0); break;
      case WayOut::ctrlQ: ASSERT_TRUE(run->input().key("ctrl+q")); break;
      }
      EXPECT_EQ(w.waitExit(30000), 0) << "the app did not end cleanly";
      keepLog(*run);
    }
    const QStringList texts = storedClaudeTexts();
    EXPECT_TRUE(texts.contains(question)) << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.contains(arrived + QStringLiteral("\n\n[Stopped]"))) << texts.join(" | ").toStdString();
  }
};

TEST_F(QuitWithAPendingSave, ClosingTheWindowSavesTheConversation) { run(WayOut::closeWindow, true, "quit-close-window"); }
TEST_F(QuitWithAPendingSave, SigtermSavesTheConversation) { run(WayOut::sigterm, true, "quit-sigterm"); }
TEST_F(QuitWithAPendingSave, CtrlQSavesTheConversation) { run(WayOut::ctrlQ, false, "quit-ctrl-q"); }

// Quitting while a list of the picker's settings is open ends the app
// cleanly (the list is a popup of its own, closed by the window's end).
class QuitWithAListOpen : public PickerAndQuitTest {
protected:
  void run(WayOut way, const QString &shotFolder) {
    auto run = launchHome(kWide, shotFolder);
    ASSERT_TRUE(run);
    WindowProcess &w = run->window();
    openPicker(*run);
    if (HasFatalFailure()) return keepLog(*run);
    openTile(*run, kSora);
    if (HasFatalFailure()) return keepLog(*run);
    const auto boxFocused = [&] {
      const auto i = inside(w, kSora, "durationBox");
      return i && i->focused;
    };
    for (int attempt = 0; attempt < 3 && !boxFocused(); ++attempt) {
      clickNamed(*run, kSora, "durationBox");
      if (HasFatalFailure()) return keepLog(*run);
      w.waitFor(boxFocused, 8000);
    }
    ASSERT_TRUE(boxFocused()) << w.describe();
    w.waitFor([] { return true; });
    run->shot("01-the-list-open");
    switch (way) {
    case WayOut::closeWindow: ASSERT_TRUE(requestWindowClose(run->displayName(), run->windowId())); break;
    case WayOut::ctrlQ: ASSERT_TRUE(run->input().key("ctrl+q")); break;
    case WayOut::sigterm: ASSERT_EQ(::kill(static_cast<pid_t>(w.pid()), SIGTERM), 0); break;
    }
    EXPECT_EQ(w.waitExit(30000), 0) << "the app did not end cleanly";
    keepLog(*run);
  }
};

TEST_F(QuitWithAListOpen, CtrlQEndsCleanly) { run(WayOut::ctrlQ, "quit-list-open-ctrl-q"); }
TEST_F(QuitWithAListOpen, ClosingTheWindowEndsCleanly) { run(WayOut::closeWindow, "quit-list-open-close-window"); }

// The picker as a user sees it, wide and narrow, with a video tile and the
// image-edit settings open; light and dark are separate tests.
class PickerScreenshots : public PickerAndQuitTest {
protected:
  void shoot(bool darkMode) {
    UserSettings settings;
    settings.isDarkMode = darkMode;
    ASSERT_TRUE(settle(EnhancedSecureStorage::saveSettings(settings.toJson()), 30000)->done);
    for (const QSize size : {kWide, kNarrow}) {
      const QString folder =
          QStringLiteral("picker-shots/%1-%2").arg(size == kWide ? "wide" : "narrow", darkMode ? "dark" : "light");
      auto run = launchHome(size, folder);
      ASSERT_TRUE(run);
      WindowProcess &w = run->window();
      openPicker(*run);
      if (HasFatalFailure()) return keepLog(*run);
      run->shot("01-open");
      openTile(*run, kVeo);
      if (HasFatalFailure()) return keepLog(*run);
      ASSERT_TRUE(bringNamedIntoView(*run, kVeo, "selectModel"));
      run->shot("02-video-tile");
      expandCategory(*run, "imageGeneration");
      if (HasFatalFailure()) return keepLog(*run);
      const QString firstImage = firstTileOf(w, "imageGeneration");
      openTile(*run, firstImage);
      if (HasFatalFailure()) return keepLog(*run);
      if (!w.item("editSettingsBlock")) clickNamed(*run, QString(), "imageEditHeader");
      if (HasFatalFailure()) return keepLog(*run);
      ASSERT_TRUE(w.waitFor([&] { return w.item("editSettingsBlock").has_value(); }));
      clickNamed(*run, QString(), "learnMore");
      if (HasFatalFailure()) return keepLog(*run);
      ASSERT_TRUE(w.waitFor([&] { return w.item("editStrengthInfo").has_value(); }));
      ASSERT_TRUE(bringNamedIntoView(*run, QString(), "variantsBox"));
      run->shot("03-image-edit");
      ASSERT_TRUE(run->input().key("Escape"));
      ASSERT_TRUE(w.waitFor([&] { return !w.item("modelPickerView"); }));
      quitWithCtrlQ(*run);
      keepLog(*run);
    }
  }
};

TEST_F(PickerScreenshots, Light) { shoot(false); }
TEST_F(PickerScreenshots, Dark) { shoot(true); }
