/*
 * Steps and readings that end-to-end scenarios share on the real window: storing a dark look,
 * starting a WindowRun, typing and sending, reading named items of the process's item dump, and
 * walking the model picker to Claude. Each reading looks up WindowProcess items by name. Each step
 * waits with waitFor on a condition the dump shows and fails the test through gtest assertions.
 * storeLook has to run before startWindow so the stored settings are there when the window starts.
 */
#include "support/e2e/window_steps.h"

#include "models/user_settings.h"
#include "services/storage/enhanced_secure_storage.h"
#include "support/async_helpers.h"

#include <gtest/gtest.h>

#include <optional>

namespace orvel::test {

void storeLook(const WindowLook &look) {
  // A light look stores nothing.
  if (!look.dark) return;
  UserSettings dark;
  dark.isDarkMode = true;
  // An ASSERT in a void helper returns only from this helper; the calling test is marked failed
  // but keeps running.
  ASSERT_TRUE(settle(EnhancedSecureStorage::saveSettings(dark.toJson()), 30000)->done);
}

std::unique_ptr<WindowRun> startWindow(const WindowLook &look, const QProcessEnvironment &env, const QString &shots) {
  auto run = std::make_unique<WindowRun>(look.size, env, shots + QLatin1Char('/') + look.folder);
  const QString failure = run->start();
  EXPECT_EQ(failure.toStdString(), "");
  // The failure text is already recorded by EXPECT_EQ, so callers only need to stop on null.
  return failure.isEmpty() ? std::move(run) : nullptr;
}

void typeAndSend(WindowRun &run, const QString &text) {
  WindowProcess &w = run.window();
  // The field must hold focus first, because typed keys go to whatever window item has the
  // keyboard.
  ASSERT_TRUE(w.waitFor([&] { return fieldFocused(w); })) << "the keys are not in the field" << w.describe();
  ASSERT_TRUE(run.input().type(text)) << run.input().lastError().toStdString();
  // Waits until the field shows the whole text, so Return is not pressed while the keys are still
  // arriving.
  ASSERT_TRUE(w.waitFor([&] { return w.item("messageField")->text == text; })) << w.describe();
  ASSERT_TRUE(run.input().key("Return"));
  // An emptied field is taken as the sign that the message was sent.
  ASSERT_TRUE(w.waitFor([&] { return w.item("messageField")->text.isEmpty(); })) << "Return did not send" << w.describe();
}

bool bubbleTextsContain(WindowProcess &w, const QString &text) {
  for (const QString &t : w.texts("blockText"))
    if (t.contains(text)) return true;
  return false;
}

bool fieldFocused(WindowProcess &w) {
  const auto field = w.item("messageField");
  return field && field->focused;
}

QString actionText(WindowProcess &w) {
  const auto button = w.item("actionButton");
  return button ? button->text : QString();
}

bool titleIsClaude(WindowProcess &w) {
  const auto title = w.item("titleButton");
  return title && title->text.startsWith(QLatin1String("Claude"));
}

std::optional<QRect> settledRect(WindowProcess &w, const QString &name) {
  std::optional<QRect> last;
  // Up to 20 rounds, each giving the process one more waitFor round before reading. For rects A,
  // B, B it returns B on the third round. A round where the item is missing resets last to
  // nullopt, so a match needs two shown readings in a row.
  for (int i = 0; i < 20; ++i) {
    w.waitFor([] { return true; });
    const auto item = w.item(name);
    if (item && last && *last == item->rect) return last;
    last = item ? std::optional<QRect>(item->rect) : std::nullopt;
  }
  return last;
}

void chooseClaude(WindowRun &run, const std::function<void(const QString &)> &shot) {
  WindowProcess &w = run.window();
  if (titleIsClaude(w)) return;
  const auto shotAt = [&](const QString &stage) {
    if (shot) shot(stage);
  };
  ASSERT_TRUE(run.click("titleButton"));
  const auto claudeTile = [&]() -> std::optional<ShownItem> {
    for (const ShownItem &i : w.itemsStartingWith("tile_"))
      if (i.name.endsWith(QLatin1String("_claude"))) return i;
    return std::nullopt;
  };
  const QString textHeader = QStringLiteral("categoryHeader_textGeneration");
  ASSERT_TRUE(w.waitFor([&] { return w.item("modelPickerView") && !w.item("loadingIndicator") && w.item(textHeader); }))
      << "the picker did not open" << w.describe();
  // The sheet slides in; its list stands still once the close button is
  // where the last dump had it.
  ASSERT_TRUE(w.waitFor([&] { return w.item("closeButton") && w.item("closeButton")->rect.y() < run.size().height() / 4; }));
  // When no Claude tile is listed, the text-generation header is clicked; the wait below fails if
  // that does not bring the tile.
  if (!claudeTile()) {
    shotAt(QStringLiteral("picker"));
    ASSERT_TRUE(run.click(textHeader));
  }
  ASSERT_TRUE(w.waitFor([&] { return claudeTile().has_value(); })) << "the picker showed no Claude tile" << w.describe();
  w.waitFor([] { return true; });
  const ShownItem tile = *claudeTile();
  shotAt(QStringLiteral("picker-text-models"));
  // Clicks 24 pixels below the tile's top edge, centred horizontally. A tile at (100, 300) that is
  // 200 wide is clicked at (200, 324).
  ASSERT_TRUE(run.clickAt(QPoint(tile.rect.x() + tile.rect.width() / 2, tile.rect.y() + 24)));
  // A selectModel item counts only when its centre lies inside Claude's tile, since other tiles
  // may show a button of the same name.
  const auto selectInTile = [&]() -> std::optional<ShownItem> {
    const auto t = claudeTile();
    if (!t) return std::nullopt;
    for (const ShownItem &s : w.itemsNamed("selectModel"))
      if (t->rect.contains(s.rect.center())) return s;
    return std::nullopt;
  };
  ASSERT_TRUE(w.waitFor([&] { return selectInTile().has_value(); })) << "Claude's tile did not open" << w.describe();
  w.waitFor([] { return true; });
  shotAt(QStringLiteral("picker-claude-open"));
  ASSERT_TRUE(run.clickAt(selectInTile()->rect.center()));
  ASSERT_TRUE(w.waitFor([&] { return titleIsClaude(w) && !w.item("modelPickerView"); }))
      << "Claude was not chosen" << w.describe();
}

std::vector<AtspiNode> readerTree(WindowProcess &w) {
  QString error;
  std::vector<AtspiNode> nodes;
  // atspiTreeOf is retried until a read returns no error or 30 s pass. The last error is recorded,
  // and the nodes of the last read are returned either way.
  w.waitFor(
      [&] {
        nodes = atspiTreeOf(w.pid(), &error);
        return error.isEmpty();
      },
      30000);
  EXPECT_EQ(error.toStdString(), "");
  return nodes;
}

} // namespace orvel::test
