#pragma once
// Readings of the real window and steps through it that several scenarios
// share.
#include "support/e2e/window_process.h"
#include "support/e2e/window_run.h"

#include <QRect>
#include <QString>

#include <functional>
#include <optional>

namespace orvel::test {

// A message block of the transcript holds the text.
bool bubbleTextsContain(WindowProcess &w, const QString &text);
bool fieldFocused(WindowProcess &w);
// The composer's action button: "↑" to send, "■" to stop; "" when not shown.
QString actionText(WindowProcess &w);
bool titleIsClaude(WindowProcess &w);
// Where the item stands once two dumps in a row agree (a sheet at rest);
// where it stood last when it never settled.
std::optional<QRect> settledRect(WindowProcess &w, const QString &name);

// Through the model picker: the title opens it, Claude's tile opens, and
// "Select Model" closes it with Claude chosen. With shot, a screenshot is
// taken at each stage ("picker", "picker-text-models", "picker-claude-open").
void chooseClaude(WindowRun &run, const std::function<void(const QString &stage)> &shot = {});

} // namespace orvel::test
