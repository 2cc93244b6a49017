// The settings page's account actions: the e-mail linking card, the data
// export, and the account deletion with each of its outcomes.
#include "account_fakes.h"
#include "support/async_helpers.h"
#include "support/virtual_time.h"
#include "views/account/account_actions_model.h"
#include "views/account/export_file_writer.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvel {
namespace {

using test::CallLog;
using test::FakeAccount;
using test::FakeDataOwner;
using test::FakeDialogs;
using test::FakeLocalStore;

// Each test builds its own Fixture. The three fakes share one call log, so tests can compare the
// order of calls across them. settingsChanges collects each change the model passes to its
// callback. The model is declared last, so it is built after the fakes it is given and destroyed
// before them, and tests may reset it to stand for a closed page.
struct Fixture {
  CallLog log = std::make_shared<QStringList>();
  std::shared_ptr<FakeAccount> account = std::make_shared<FakeAccount>(log);
  std::shared_ptr<FakeLocalStore> store = std::make_shared<FakeLocalStore>(log);
  std::shared_ptr<FakeDataOwner> owner = std::make_shared<FakeDataOwner>(log);
  FakeDialogs dialogs;
  QList<UserSettings::Changes> settingsChanges;
  std::unique_ptr<AccountActionsModel> model =
      std::make_unique<AccountActionsModel>(AccountActionsModel::Dependencies{account, store, owner}, dialogs,
                                            [this](const UserSettings::Changes &c) { settingsChanges.append(c); });

  // Runs pending events so the model's asynchronous steps finish before the checks.
  void settle() { test::pumpEvents(); }
};

// ---- the e-mail linking card ----

TEST(EmailLinkCard, ChecksTheConfirmationFirstThenTheAddress) {
  struct Case {
    bool ticked;
    QString typed;
    QString error; // "" when the service is asked
  };
  // An unticked confirmation is reported even with a good address. With it ticked, empty, blank
  // and at-sign-less addresses are refused, and only the padded valid one reaches the service.
  const QList<Case> cases{
      {false, "", "Please confirm you understand the email is permanently stored"},
      {false, "me@example.com", "Please confirm you understand the email is permanently stored"},
      {true, "", "Please enter a valid email address"},
      {true, "   ", "Please enter a valid email address"},
      {true, "no-at-sign", "Please enter a valid email address"},
      {true, "  me@example.com  ", ""},
  };
  for (const Case &c : cases) {
    Fixture f;
    f.model->setConfirmedPermanent(c.ticked);
    f.model->setEmail(c.typed);
    f.model->sendVerificationCode();
    f.settle();
    SCOPED_TRACE(c.typed.toStdString());
    EXPECT_EQ(f.model->emailError(), c.error);
    if (c.error.isEmpty()) {
      // The service gets the trimmed address, while the prompt repeats it as typed.
      EXPECT_EQ(*f.log, QStringList{"sendVerificationCode me@example.com"}) << "sent without the spaces";
      EXPECT_TRUE(f.model->codeSent());
      EXPECT_EQ(f.model->codePrompt(), "Enter the 8-digit code sent to   me@example.com  ") << "as typed";
    } else {
      EXPECT_TRUE(f.log->isEmpty());
      EXPECT_FALSE(f.model->codeSent());
    }
    EXPECT_FALSE(f.model->busy());
  }
}

TEST(EmailLinkCard, ARefusedAddressStaysInStepOneWithTheServiceText) {
  Fixture f;
  f.account->sendError = "Invalid email format";
  f.model->setConfirmedPermanent(true);
  f.model->setEmail("a@b");
  f.model->sendVerificationCode();
  f.settle();
  EXPECT_EQ(f.model->emailError(), "Invalid email format");
  EXPECT_FALSE(f.model->codeSent());
  EXPECT_FALSE(f.model->busy());
}

TEST(EmailLinkCard, TheCodeMustHaveEightCharactersBeforeTheServiceSeesIt) {
  Fixture f;
  f.model->setConfirmedPermanent(true);
  f.model->setEmail(" me@example.com ");
  f.model->sendVerificationCode();
  f.settle();
  f.log->clear();

  // Seven characters are refused locally, and the log stays empty.
  f.model->setCode("1234567");
  f.model->verifyAndLinkEmail();
  f.settle();
  EXPECT_EQ(f.model->emailError(), "Please enter the 8-digit code");
  EXPECT_TRUE(f.log->isEmpty());

  // Eight characters reach the service, which judges the form.
  f.account->verifyError = "Invalid verification code format";
  f.model->setCode("1234567a");
  f.model->verifyAndLinkEmail();
  f.settle();
  EXPECT_EQ(*f.log, QStringList{"verifyAndLinkEmail me@example.com 1234567a"});
  EXPECT_EQ(f.model->emailError(), "Invalid verification code format");
  EXPECT_TRUE(f.dialogs.shown.isEmpty());

  f.account->verifyError.clear();
  // The spaces around eight digits are trimmed before the service sees them. Success clears the
  // code and error, marks the card linked, reports one settings change and shows one notice.
  f.model->setCode(" 12345678 ");
  f.model->verifyAndLinkEmail();
  f.settle();
  EXPECT_EQ(f.log->last(), "verifyAndLinkEmail me@example.com 12345678");
  EXPECT_EQ(f.model->emailError(), "");
  EXPECT_EQ(f.model->code(), "");
  EXPECT_TRUE(f.model->linked());
  EXPECT_EQ(f.model->linkedEmail(), "me@example.com");
  ASSERT_EQ(f.settingsChanges.size(), 1);
  // The address is compared wrapped in two optionals, the type of that field.
  EXPECT_EQ(f.settingsChanges[0].linkedEmail, std::optional<std::optional<QString>>(QString("me@example.com")));
  EXPECT_EQ(f.settingsChanges[0].isEmailVerified, true);
  EXPECT_EQ(f.dialogs.titles(), QStringList{"Email Linked"});
}

TEST(EmailLinkCard, UseDifferentEmailUnticksTheConfirmation) {
  Fixture f;
  f.model->setConfirmedPermanent(true);
  f.model->setEmail("me@example.com");
  f.model->sendVerificationCode();
  f.settle();
  f.model->setCode("123");
  // A three-character code fails here, leaving an error that useDifferentEmail has to clear.
  f.model->verifyAndLinkEmail();
  f.model->useDifferentEmail();
  EXPECT_FALSE(f.model->codeSent());
  EXPECT_FALSE(f.model->confirmedPermanent());
  EXPECT_EQ(f.model->code(), "");
  EXPECT_EQ(f.model->emailError(), "");
  EXPECT_EQ(f.model->email(), "me@example.com") << "the address is kept";
  // Sending again is refused, because the confirmation was unticked.
  f.model->sendVerificationCode();
  EXPECT_EQ(f.model->emailError(), "Please confirm you understand the email is permanently stored");
}

// ---- the data export ----

class ExportTest : public ::testing::Test {
protected:
  // HOME and XDG_CONFIG_HOME point into a temporary folder so exports land there. TearDown
  // restores the old values, including after the failure case that changes HOME.
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    savedHome = qgetenv("HOME");
    savedConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", home.path().toUtf8());
    // No user-dirs file: the Downloads folder is HOME/Downloads.
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
  }
  void TearDown() override {
    qputenv("HOME", savedHome);
    qputenv("XDG_CONFIG_HOME", savedConfig);
  }
  // Only files matching the export name pattern in that one folder count.
  QStringList exports(const QString &folder) const { return QDir(folder).entryList({"orvel_export_*.json"}, QDir::Files); }

  // The expected file name is built from currentClock().wallMillis(), which must match the time
  // the model reads.
  test::VirtualTime time;
  QTemporaryDir home;
  QByteArray savedHome, savedConfig;
};

TEST_F(ExportTest, WritesIntoDownloadsOrElseHomeIndentedInTheOrderReceived) {
  // With a Downloads folder the file goes there; without one it goes into HOME itself.
  for (const bool withDownloads : {true, false}) {
    SCOPED_TRACE(withDownloads ? "with Downloads" : "without Downloads");
    const QString folder = withDownloads ? home.path() + "/Downloads" : home.path();
    if (withDownloads) ASSERT_TRUE(QDir().mkpath(folder));
    Fixture f;
    // The keys are deliberately out of alphabetical order ("zeta" before "email", "b" before "a").
    // The expected text shows they are written as received, with two-space indentation and the é
    // kept as UTF-8.
    f.account->exported = *parseJson(std::string_view(R"({"zeta":1,"email":"é@x.io","jobs":[{"b":2,"a":1}]})"));
    f.model->exportUserData();
    f.settle();
    EXPECT_EQ(f.dialogs.titles(), (QStringList{"Download My Data", "Data Saved"}));
    const QString name = QStringLiteral("orvel_export_%1.json").arg(currentClock().wallMillis());
    EXPECT_EQ(exports(folder), QStringList{name});
    QFile file(folder + "/" + name);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()),
              "{\n  \"zeta\": 1,\n  \"email\": \"é@x.io\",\n  \"jobs\": [\n    {\n      \"b\": 2,\n"
              "      \"a\": 1\n    }\n  ]\n}");
    EXPECT_EQ(f.dialogs.shown.last().text, "Your data has been saved to:\n\n" + folder + "/" + name);
    EXPECT_FALSE(f.model->exporting());
    QFile::remove(folder + "/" + name);
    // Removes Downloads so the next pass runs without it.
    QDir(home.path() + "/Downloads").removeRecursively();
  }
}

TEST_F(ExportTest, CancelAndFailuresWriteNothing) {
  {
    Fixture f;
    // Declining the first question reaches no fake at all.
    f.dialogs.answers["Download My Data"] = false;
    f.model->exportUserData();
    f.settle();
    EXPECT_TRUE(f.log->isEmpty());
    EXPECT_FALSE(f.model->exporting());
  }
  {
    Fixture f;
    f.account->exportError = "Export failed";
    f.model->exportUserData();
    f.settle();
    EXPECT_EQ(f.dialogs.titles(), (QStringList{"Download My Data", "Export Failed"}));
    EXPECT_EQ(f.dialogs.shown.last().text, "Export failed") << "without the \"Exception: \"";
    EXPECT_FALSE(f.model->exporting());
  }
  {
    // With HOME pointing at a folder that does not exist, the model cannot find a place to write
    // and says so.
    qputenv("HOME", home.path().toUtf8() + "/missing");
    Fixture f;
    f.model->exportUserData();
    f.settle();
    EXPECT_EQ(f.dialogs.titles(), (QStringList{"Download My Data", "Export Failed"}));
    EXPECT_EQ(f.dialogs.shown.last().text, "Could not locate the Downloads folder on this device. Please check "
                                           "your storage settings and try again.");
  }
  // None of the three failures left an export in home.
  EXPECT_TRUE(exports(home.path()).isEmpty());
}

// ---- the account deletion ----

struct DeletionCase {
  // Whether deleteServerData succeeds.
  bool serverOk;
  bool clearLocalOnly; // the answer to "Server Deletion Failed"
  FakeLocalStore::Answer clearAll;
  FakeAccount::DeleteError deleteError;
};

// The name arrays follow each enum's order, so an enum value indexes its own label in the trace.
std::string describe(const DeletionCase &c) {
  const char *clear[] = {"cleared", "refused", "throws"};
  const char *del[] = {"ok", "failing", "user-not-found"};
  return std::string(c.serverOk ? "server ok" : (c.clearLocalOnly ? "server fails, Clear Local" : "server fails, Abort")) +
         ", clearAll " + clear[int(c.clearAll)] + ", deleteAccount " + del[int(c.deleteError)];
}

// Covers 2×2×3×3 combinations and skips the 9 where the server succeeds but Abort is the answer,
// leaving 27. Take server fails, Clear Local, clearAll cleared and deleteAccount user-not-found.
// Then goesOn is true and accountGone is false, because the server kept the data. The log holds
// the four calls without signInAnonymously, and Partial Deletion shows the accountFailed text.
TEST(AccountDeletion, EveryOutcome) {
  const QString accountFailed = "Your local data was cleared, but we could not delete your account from our servers. "
                                "Please contact support to complete the deletion.";
  const QString localFailed = "Your account was deleted from our servers, but some local data may remain. "
                              "Reinstalling the app will clear it.";
  for (const bool serverOk : {true, false})
    for (const bool clearLocalOnly : {true, false})
      for (const auto clearAll :
           {FakeLocalStore::Answer::cleared, FakeLocalStore::Answer::refused, FakeLocalStore::Answer::throws})
        for (const auto deleteError :
             {FakeAccount::DeleteError::none, FakeAccount::DeleteError::failing, FakeAccount::DeleteError::userNotFound}) {
          const DeletionCase c{serverOk, clearLocalOnly, clearAll, deleteError};
          if (serverOk && !clearLocalOnly) continue; // no second dialog to answer
          SCOPED_TRACE(describe(c));
          Fixture f;
          if (!serverOk) f.account->serverError = "Server unavailable";
          f.dialogs.answers["Server Deletion Failed"] = clearLocalOnly;
          f.store->answer = clearAll;
          f.account->deleteError = deleteError;
          QSignalSpy deleted(f.model.get(), &AccountActionsModel::accountDeleted);
          f.model->deleteAccount();
          f.settle();

          QStringList titles{"Delete Account"};
          QStringList calls{"deleteServerData"};
          if (!serverOk) titles << "Server Deletion Failed";
          // The flow passes the server step when the server succeeded or the user chose to clear
          // local data. After that it calls reset, clearAll and deleteAccount, whatever clearAll
          // answered.
          const bool goesOn = serverOk || clearLocalOnly;
          // "user-not-found" after the server deleted the data: the account is gone.
          const bool accountGone = deleteError == FakeAccount::DeleteError::none ||
                                   (serverOk && deleteError == FakeAccount::DeleteError::userNotFound);
          const bool localCleared = clearAll == FakeLocalStore::Answer::cleared;
          if (goesOn) {
            calls << "resetForAccountDeletion"
                  << "clearAll"
                  << "deleteAccount";
            if (accountGone) calls << "signInAnonymously";
            // Partial Deletion follows when the account or some local data remains; its text says
            // which.
            if (!accountGone || !localCleared) titles << "Partial Deletion";
          }
          EXPECT_EQ(*f.log, calls);
          EXPECT_EQ(f.dialogs.titles(), titles);
          if (titles.last() == "Partial Deletion")
            EXPECT_EQ(f.dialogs.shown.last().text, accountGone ? localFailed : accountFailed);
          // shown[1] is the Server Deletion Failed question, because shown[0] is always Delete
          // Account.
          if (!serverOk)
            EXPECT_EQ(f.dialogs.shown[1].text,
                      "Could not delete your data from our servers: Server unavailable\n\nYou can clear your local "
                      "data now and contact support to complete server-side deletion, or abort and try again later.");
          // accountDeleted fires once whenever the flow passes the server step, including partial
          // outcomes.
          EXPECT_EQ(deleted.count(), goesOn ? 1 : 0);
          EXPECT_FALSE(f.model->busy());
        }
}

TEST(AccountDeletion, CancelChangesNothing) {
  Fixture f;
  f.dialogs.answers["Delete Account"] = false;
  QSignalSpy deleted(f.model.get(), &AccountActionsModel::accountDeleted);
  f.model->deleteAccount();
  f.settle();
  EXPECT_TRUE(f.log->isEmpty());
  EXPECT_EQ(deleted.count(), 0);
  EXPECT_FALSE(f.model->busy());
}

TEST(AccountDeletion, BusyWhileRunningAndGoesOnWithoutThePage) {
  Fixture f;
  test::Gate gate;
  // The gate holds deleteServerData open, so the model stays busy until it opens.
  f.account->serverGate = &gate;
  f.model->setConfirmedPermanent(true);
  f.model->setEmail("me@example.com");
  f.model->deleteAccount();
  f.settle();
  EXPECT_TRUE(f.model->busy());
  // Neither call reaches a fake while the deletion runs.
  f.model->sendVerificationCode();
  f.model->deleteAccount();
  EXPECT_EQ(*f.log, QStringList{"deleteServerData"}) << "linking and a second deletion wait";

  // The page closes past the point of no return: the rest still runs.
  f.model.reset();
  // Opening the gate after the model is gone lets the remaining steps run without showing any
  // dialog.
  gate.open();
  f.settle();
  EXPECT_EQ(*f.log,
            (QStringList{"deleteServerData", "resetForAccountDeletion", "clearAll", "deleteAccount", "signInAnonymously"}));
  EXPECT_EQ(f.dialogs.titles(), QStringList{"Delete Account"});
}

TEST(AccountDeletion, AServerFailureWithThePageGoneStops) {
  Fixture f;
  test::Gate gate;
  f.account->serverGate = &gate;
  f.account->serverError = "Server unavailable";
  f.model->deleteAccount();
  f.settle();
  // With the page gone, a server failure asks no question and goes no further than
  // deleteServerData.
  f.model.reset();
  gate.open();
  f.settle();
  EXPECT_EQ(*f.log, QStringList{"deleteServerData"});
  EXPECT_EQ(f.dialogs.titles(), QStringList{"Delete Account"});
}

// Each alert starts on the button its flow names as the default: Cancel (or
// Abort) for the export question and both deletion questions, so Return
// never deletes; the one-button notices on OK.
TEST(AccountAlerts, StartOnTheirDefaultButtons) {
  // A declined export, then a deletion whose server step fails and is answered with Clear Local.
  // This brings up all three questions plus the notices that follow.
  Fixture f;
  f.dialogs.answers["Download My Data"] = false;
  f.model->exportUserData();
  f.settle();
  f.account->serverError = "Server unavailable";
  f.dialogs.answers["Server Deletion Failed"] = true;
  f.model->deleteAccount();
  f.settle();
  QMap<QString, bool> cancelFirst;
  for (const Alert &a : f.dialogs.shown) cancelFirst[a.title] = a.cancelIsDefault;
  EXPECT_EQ(cancelFirst,
            (QMap<QString, bool>{{"Download My Data", true}, {"Delete Account", true}, {"Server Deletion Failed", true}}));
  // Any alert marked destructive must also default to its cancelling button.
  for (const Alert &a : f.dialogs.shown)
    if (a.destructive) EXPECT_TRUE(a.cancelIsDefault) << a.title.toStdString();
}

} // namespace
} // namespace orvel
