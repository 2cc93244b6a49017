#include "views/starting_page_model.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace orvel {
namespace {

TEST(StartingPageModel, StartsWithTheProductNameAndStarting) {
  StartingPageModel model;
  EXPECT_EQ(model.title(), QStringLiteral("Orvel AI"));
  EXPECT_EQ(model.statusText(), QStringLiteral("Starting…"));
}

TEST(StartingPageModel, NotifiesOnlyWhenTheStatusChanges) {
  StartingPageModel model;
  QSignalSpy changed(&model, &StartingPageModel::changed);
  model.setStatusText(QStringLiteral("Loading conversations"));
  EXPECT_EQ(model.statusText(), QStringLiteral("Loading conversations"));
  EXPECT_EQ(changed.count(), 1);
  model.setStatusText(QStringLiteral("Loading conversations"));
  EXPECT_EQ(changed.count(), 1);
}

} // namespace
} // namespace orvel
