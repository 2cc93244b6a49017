// The window's notice when the conversations cannot be written, read through
// the home screen's notice bar over the real application state.
#include "unit/providers/app_state_fixture.h"
#include "unit/providers/full_disk_backend.h"

#include "shell/save_failure_notice.h"
#include "views/home/notice_bar_model.h"

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

// Puts a FullDiskBackend over the fixture's store. A test refuses writes by setting room and
// allows them again by resetting it.
class SaveNoticeTest : public AppStateTest {
protected:
  // The wrapper shares the fixture's store and timers and is installed as the storage backend
  // before any test starts the state.
  void SetUp() override {
    disk = std::make_shared<FullDiskBackend>(store, time.timers());
    EnhancedSecureStorage::setBackend(disk);
  }
  std::shared_ptr<FullDiskBackend> disk;
};

} // namespace

TEST_F(SaveNoticeTest, AFailedSaveShowsALastingNoticeWithRetryUntilAWriteSucceeds) {
  store->put(keys::kSelectedServiceName, nameOf(AIServiceType::chatGPT));
  start();
  NoticeBarModel notices(time.timers());
  SaveFailureNotice shown(*state, notices);
  const QString text = QStringLiteral("Conversations are not being saved: No space left on device");

  // With room at 0, writes fail with the no-space cause that the notice text quotes.
  disk->room = 0;
  run(state->startNewConversation());
  idle();
  EXPECT_TRUE(notices.visible());
  EXPECT_EQ(notices.text(), text);
  EXPECT_EQ(notices.actionText(), QStringLiteral("Retry"));

  SCOPED_TRACE("it lasts through the retries that fail and comes back after a passing notice");
  // 30 s of virtual time lets scheduled retries run and fail. The notice stays up and is never
  // queued a second time.
  time.advance(30s);
  idle();
  EXPECT_EQ(notices.text(), text);
  EXPECT_EQ(notices.queued(), 0) << "one notice, however many retries failed";
  // A 4 s success notice takes the bar, and the save notice returns once it expires.
  notices.show(QStringLiteral("Copied"), NoticeBarModel::Kind::success, 4s);
  EXPECT_EQ(notices.text(), QStringLiteral("Copied"));
  time.advance(4s);
  pumpEvents();
  EXPECT_EQ(notices.text(), text);

  SCOPED_TRACE("Retry writes at once; once written, the notice goes");
  disk->room.reset();
  // Counting attempts on the conversations key shows that Retry writes exactly once, right away,
  // without waiting for the schedule.
  const int attempts = disk->attempts(keys::kAllConversations);
  notices.triggerAction();
  ASSERT_TRUE(driveShortTimers(time, [&] { return state->saveFailure().isEmpty(); }));
  EXPECT_EQ(disk->attempts(keys::kAllConversations), attempts + 1);
  EXPECT_FALSE(notices.visible());

  SCOPED_TRACE("a failure again, then a scheduled retry that succeeds withdraws it");
  disk->room = 0;
  run(state->addMessage(message(QStringLiteral("more"), MessageType::user)));
  ASSERT_TRUE(driveShortTimers(time, [&] { return notices.visible(); }));
  EXPECT_EQ(notices.text(), text);
  disk->room.reset();
  // 60 s reaches a scheduled retry, which now succeeds and clears both the failure and the notice.
  time.advance(60s);
  ASSERT_TRUE(driveShortTimers(time, [&] { return !notices.visible(); }));
  EXPECT_TRUE(state->saveFailure().isEmpty());
}

// The reason is the state's own cause text, whole even when it holds a colon, and never a piece
// cut from the store's longer message. A state with no cause and a refused removal each get fixed
// wording.
TEST(SaveFailureNoticeTextTest, TheReasonIsTheValuesOwnWordsNeverAPieceOfTheStoresText) {
  using Reason = SaveState::Reason;
  const struct {
    SaveState state;
    const char *reason;
  } cases[] = {
      {{Reason::StoreError, "No space left on device", "writing of the value file a.sealed failed: No space left on device"},
       "No space left on device"},
      // A cause that holds a colon is told whole.
      {{Reason::StoreError, "the keyring said: locked", "Secret Service write failed: the keyring said: locked"},
       "the keyring said: locked"},
      {SaveState::of({}), "the store refused the write"},
      {SaveState::removalRefused(), "the store refused to remove the record of changes"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(SaveFailureNotice::textFor(c.state),
              QStringLiteral("Conversations are not being saved: ") + QString::fromUtf8(c.reason));
}
