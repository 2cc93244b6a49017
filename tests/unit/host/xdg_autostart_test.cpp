// The autostart entry in a temporary XDG config folder, alone and behind
// the host's "launch_at_startup" handler with App's client calling it.
#include "desktop_entry_text.h"
#include "launch_at_startup_handler.h"
#include "xdg_autostart.h"

#include "platform/channels/in_process_messenger.h"
#include "platform/host_channels/launch_at_login_client.h"
#include "platform/host_channels/launch_at_login_exception.h"
#include "support/async_helpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace orvel {
namespace {

// A missing or unreadable file gives an empty string, which never equals real entry text.
QString readText(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Parent folders are made first so an entry can be planted before the store ever wrote one; an
// ASSERT failure here returns only from this helper, not from the calling test.
void writeText(const QString &path, const QString &text) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text.toUtf8());
}

// Changes whenever the file is written anew (the entry is replaced whole).
ino_t inodeOf(const QString &path) {
  // Returns 0 when the file cannot be stat'ed, which is why callers assert a nonzero inode before
  // comparing.
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

class XdgAutostartTest : public ::testing::Test {
protected:
  QTemporaryDir config;
  // The executable path holds a space, so the Exec line must quote it.
  XdgAutostart autostart{config.path(), "ai.orvel.app", "Orvel AI", "/opt/Orvel AI/Orvel_AI"};
  // Where the store must put its entry: an autostart subfolder of the config folder, named after
  // the id plus ".desktop".
  QString entry = config.path() + "/autostart/ai.orvel.app.desktop";
};

TEST_F(XdgAutostartTest, EnablingWritesAnEntryThatStartsTheExecutableAndDisablingRemovesIt) {
  EXPECT_EQ(autostart.entryPath(), entry);
  EXPECT_FALSE(autostart.read().enabled);

  // setEnabled returns an empty string on success and a message on failure.
  EXPECT_EQ(autostart.setEnabled(true), "");
  EXPECT_TRUE(autostart.read().enabled);
  const QString text = readText(entry);
  EXPECT_TRUE(text.startsWith("[Desktop Entry]\nType=Application\n")) << text.toStdString();
  EXPECT_TRUE(text.contains("\nName=Orvel AI\n")) << text.toStdString();
  EXPECT_TRUE(text.contains("\nExec=\"/opt/Orvel AI/Orvel_AI\"\n")) << text.toStdString();

  EXPECT_EQ(autostart.setEnabled(false), "");
  EXPECT_FALSE(QFile::exists(entry));
  EXPECT_FALSE(autostart.read().enabled);
}

TEST_F(XdgAutostartTest, ReadsTheKeysThatTurnAnEntryOff) {
  const struct {
    const char *text;
    bool enabled;
  } cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=x\n", true},
      {"[Desktop Entry]\nHidden=true\n", false},
      {"[Desktop Entry]\nHidden = true\n", false},
      {"[Desktop Entry]\nHidden=false\n", true},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
      // Only the main group counts.
      {"[Desktop Entry]\nExec=x\n[Desktop Action Quit]\nHidden=true\n", true},
      {"# Hidden=true\n[Desktop Entry]\nExec=x\n", true},
  };
  // Each case overwrites the same entry, so each read sees only that case's text; spaces around
  // '=' still count, and a key in another group or in a comment line does not.
  for (const auto &c : cases) {
    writeText(entry, c.text);
    const auto state = autostart.read();
    EXPECT_EQ(state.error, "") << c.text;
    EXPECT_EQ(state.enabled, c.enabled) << c.text;
  }
}

// An unchanged inode shows the entry was not written again, since a rewrite replaces the file
// whole.
TEST_F(XdgAutostartTest, AStateAlreadyAsAskedWritesNothing) {
  ASSERT_EQ(autostart.setEnabled(true), "");
  const ino_t written = inodeOf(entry);
  ASSERT_NE(written, ino_t(0));
  EXPECT_EQ(autostart.setEnabled(true), "");
  EXPECT_EQ(inodeOf(entry), written);

  // An entry switched off by the user stays: it may hide a system-wide one.
  writeText(entry, "[Desktop Entry]\nHidden=true\n");
  const ino_t hidden = inodeOf(entry);
  // Disabling an entry that is already off leaves the user's text byte for byte.
  EXPECT_EQ(autostart.setEnabled(false), "");
  EXPECT_EQ(inodeOf(entry), hidden);
  EXPECT_EQ(readText(entry), "[Desktop Entry]\nHidden=true\n");

  // With no entry at all, disabling must succeed without creating one.
  QFile::remove(entry);
  EXPECT_EQ(autostart.setEnabled(false), "");
  EXPECT_FALSE(QFile::exists(entry));
}

TEST_F(XdgAutostartTest, AnEnabledEntryOfAnotherExecutableIsRewritten) {
  writeText(entry, "[Desktop Entry]\nType=Application\nExec=/old/place/Orvel_AI\n");
  // An enabled entry whose Exec names another path is not as asked, so enabling rewrites it with
  // this executable.
  EXPECT_EQ(autostart.setEnabled(true), "");
  EXPECT_TRUE(readText(entry).contains("Exec=\"/opt/Orvel AI/Orvel_AI\""));
}

TEST_F(XdgAutostartTest, AFolderThatCannotBeWrittenGivesAnError) {
  // A plain file where the autostart folder belongs: no entry can be made,
  // whoever runs the test.
  writeText(config.path() + "/autostart", "not a folder");
  // The message names the autostart path so the failing folder can be found.
  const QString failure = autostart.setEnabled(true);
  EXPECT_FALSE(failure.isEmpty());
  EXPECT_TRUE(failure.contains(config.path() + "/autostart")) << failure.toStdString();
  EXPECT_FALSE(autostart.read().enabled);
}

TEST_F(XdgAutostartTest, AnEntryThatCannotBeReadGivesAnError) {
  // A folder by the entry's name exists but cannot be read as a file.
  QDir().mkpath(entry + "/inside");
  EXPECT_FALSE(autostart.read().error.isEmpty());
  EXPECT_FALSE(autostart.setEnabled(true).isEmpty());
  EXPECT_FALSE(autostart.setEnabled(false).isEmpty());
}

// Trace for "/a\"b": it is quoted, the inner quote becomes \" and that backslash is doubled, so
// the text written is "/a\\"b". A path with no space or special character stays bare; '%' is
// doubled whether quoted or not; a newline becomes backslash n.
TEST(DesktopExecArgument, QuotesAndEscapesAsTheDesktopEntryFormatSays) {
  const struct {
    QString path;
    QString written;
  } cases[] = {
      {"/usr/bin/Orvel_AI", "/usr/bin/Orvel_AI"},
      {"/opt/Orvel AI/Orvel_AI", "\"/opt/Orvel AI/Orvel_AI\""},
      // Inside quotes ", `, $ and \ take a backslash; then every backslash
      // is doubled as in any string value.
      {"/a\"b", "\"/a\\\\\"b\""},
      {"/a$b`c", "\"/a\\\\$b\\\\`c\""},
      {"/a\\b", "\"/a\\\\\\\\b\""},
      {"/a'b", "\"/a'b\""},
      {"/100%/x", "/100%%/x"},
      {"/a b/100%", "\"/a b/100%%\""},
      {"/a\nb", "\"/a\\nb\""},
  };
  for (const auto &c : cases) EXPECT_EQ(desktopExecArgument(c.path), c.written) << c.path.toStdString();
}

// App's client against the host's handler, as in the product.
class LaunchAtStartupChannelTest : public XdgAutostartTest {
protected:
  // Sends a raw method on the channel, bypassing the client, and runs the event loop until an
  // answer arrives; callers still check has_value before using it.
  std::optional<MethodResponse> call(const QString &method, const MethodValue &arguments = {}) {
    std::optional<MethodResponse> answer;
    caller.invokeMethod(method, arguments, [&](const MethodResponse &response) { answer = response; });
    test::waitUntil([&] { return answer.has_value(); });
    return answer;
  }

  // autostart belongs to the base fixture, so it already exists when handler is built on the host
  // end; client and caller both talk from the app end.
  InProcessMessenger messenger;
  LaunchAtStartupHandler handler{messenger.hostEnd(), autostart};
  LaunchAtLoginClient client{messenger.appEnd()};
  MethodChannel caller{messenger.appEnd(), "launch_at_startup"};
};

TEST_F(LaunchAtStartupChannelTest, TheClientTurnsTheEntryOnAndOff) {
  // settle waits for the client's result and reports done, error and value.
  auto read = test::settle(client.isEnabled());
  ASSERT_TRUE(read->done && !read->error);
  EXPECT_FALSE(*read->value);

  ASSERT_FALSE(test::settle(client.enable())->error);
  EXPECT_TRUE(QFile::exists(entry));
  EXPECT_TRUE(*test::settle(client.isEnabled())->value);

  ASSERT_FALSE(test::settle(client.disable())->error);
  EXPECT_FALSE(QFile::exists(entry));
}

TEST_F(LaunchAtStartupChannelTest, AChangeThatFailsIsAnErrorNotASuccess) {
  writeText(config.path() + "/autostart", "not a folder");
  // The wire form is a map holding setEnabledValue; the failure comes back as an error with the
  // handler's code and a message naming the autostart folder.
  const auto answer = call("launchAtStartupSetEnabled", MethodMap{{"setEnabledValue", true}});
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->isError());
  EXPECT_EQ(answer->errorCode, LaunchAtStartupHandler::kErrorCode);
  EXPECT_TRUE(answer->errorMessage.contains("autostart")) << answer->errorMessage.toStdString();

  const auto enable = test::settle(client.enable());
  ASSERT_TRUE(enable->done);
  // Through the client the same failure surfaces as a LaunchAtLoginException whose text carries
  // that code.
  ASSERT_TRUE(errorIs<LaunchAtLoginException>(enable->error));
  EXPECT_TRUE(errorText(enable->error).contains(LaunchAtStartupHandler::kErrorCode));
}

TEST_F(LaunchAtStartupChannelTest, MalformedArgumentsChangeNothingAndUnknownMethodsAreNotImplemented) {
  // No arguments, an integer in place of a bool, an empty map and a list are each answered with an
  // empty success, and no entry is made.
  for (const MethodValue &arguments : {MethodValue(), MethodValue(MethodMap{{"setEnabledValue", qint32(1)}}),
                                       MethodValue(MethodMap{}), MethodValue(MethodList{true})}) {
    const auto answer = call("launchAtStartupSetEnabled", arguments);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, MethodResponse::success({}));
  }
  EXPECT_FALSE(QFile::exists(entry));
  // An unknown method name is answered as not implemented rather than as an error.
  EXPECT_TRUE(call("launchAtStartupToggle")->isNotImplemented());
}

} // namespace
} // namespace orvel
