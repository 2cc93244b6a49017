/*
 * Tests StartingPageModel, the starting page's state. It has a fixed title and a status text that
 * emits changed only on a real change. It also has a store-unreadable mode that gives status and
 * detail words for the user and can request an unlock.
 */
#include "views/starting_page_model.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace orvel {
namespace {

TEST(StartingPageModel, StartsWithTheProductNameAndStarting) {
  StartingPageModel model;
  EXPECT_EQ(model.title(), QStringLiteral("Orvel AI"));
  // The status ends in a single ellipsis character, not three dots.
  EXPECT_EQ(model.statusText(), QStringLiteral("Starting…"));
}

TEST(StartingPageModel, NotifiesOnlyWhenTheStatusChanges) {
  StartingPageModel model;
  QSignalSpy changed(&model, &StartingPageModel::changed);
  model.setStatusText(QStringLiteral("Loading conversations"));
  EXPECT_EQ(model.statusText(), QStringLiteral("Loading conversations"));
  EXPECT_EQ(changed.count(), 1);
  // The same text again emits nothing.
  model.setStatusText(QStringLiteral("Loading conversations"));
  EXPECT_EQ(changed.count(), 1);
}

// A read that fails says why the page waits, in words for the user: a
// locked keyring by name, any other reason by its last part only.
TEST(StartingPageModel, SaysWhyItWaitsWhenTheStoreDoesNotRead) {
  struct Case {
    QString reason;
    QString status;
    QString inDetail;
    QString notInDetail;
  };
  // Each reason names a stored key that the detail must not show; the second case's detail keeps
  // only the text after the last colon, in parentheses.
  const Case cases[] = {
      {QStringLiteral("KeychainException: reading \"prefs_onboarding_complete\": the keyring is locked"),
       QStringLiteral("Your keyring is locked."), QStringLiteral("Unlock it"), QStringLiteral("prefs_")},
      {QStringLiteral("KeychainException: reading \"prefs_onboarding_complete\": The name is not activatable"),
       QStringLiteral("Your keyring cannot be read."), QStringLiteral("(The name is not activatable)"), QStringLiteral("prefs_")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reason.toStdString());
    StartingPageModel model;
    QSignalSpy changed(&model, &StartingPageModel::changed);
    QSignalSpy unlock(&model, &StartingPageModel::unlockRequested);
    EXPECT_FALSE(model.storeUnreadable());
    model.showStoreUnreadable(c.reason);
    EXPECT_TRUE(model.storeUnreadable());
    EXPECT_EQ(model.statusText(), c.status);
    EXPECT_TRUE(model.detailText().contains(c.inDetail)) << model.detailText().toStdString();
    EXPECT_FALSE(model.detailText().contains(c.notInDetail)) << model.detailText().toStdString();
    // showStoreUnreadable sets the flag, status and detail with one changed signal.
    EXPECT_EQ(changed.count(), 1);
    // Each unlock call emits unlockRequested once.
    model.unlock();
    EXPECT_EQ(unlock.count(), 1);
  }
}

} // namespace
} // namespace orvel
