#pragma once
// Readings of the real window and steps through it that several scenarios
// share.
#include "support/e2e/atspi_tree.h"
#include "support/e2e/window_process.h"
#include "support/e2e/window_run.h"

#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvel::test {

// How a scenario's window looks: the folder of its screenshots (below the
// test's), its size, light or dark.
struct WindowLook {
  const char *folder;
  QSize size;
  bool dark;
};

// A dark look's settings, stored before the window starts (light is the
// default).
void storeLook(const WindowLook &look);
// The window started in that look, its screenshots in shots/<folder>; null,
// with the failure recorded, when it did not start.
std::unique_ptr<WindowRun> startWindow(const WindowLook &look, const QProcessEnvironment &env, const QString &shots);
// Types the text into the message field, which has the keys, and sends it
// by Return.
void typeAndSend(WindowRun &run, const QString &text);

// A message block of the transcript holds the text.
bool bubbleTextsContain(WindowProcess &w, const QString &text);
bool fieldFocused(WindowProcess &w);
// The composer's action button: "↑" to send, "■" to stop; "" when not shown.
QString actionText(WindowProcess &w);
bool titleIsClaude(WindowProcess &w);
// Where the item stands once two dumps in a row agree (a sheet at rest);
// where it stood last when it never settled.
std::optional<QRect> settledRect(WindowProcess &w, const QString &name);
// The app's tree as a reader walks it, once its bridge has published it
// (it joins the bus a moment after the window shows); a failed read is
// recorded.
std::vector<AtspiNode> readerTree(WindowProcess &w);

// Through the model picker: the title opens it, Claude's tile opens, and
// "Select Model" closes it with Claude chosen. With shot, a screenshot is
// taken at each stage ("picker", "picker-text-models", "picker-claude-open").
void chooseClaude(WindowRun &run, const std::function<void(const QString &stage)> &shot = {});

} // namespace orvel::test
