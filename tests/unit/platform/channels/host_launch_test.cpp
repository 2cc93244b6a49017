// Runs the built Orvel_AI, which must find libApp.so at run time.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

namespace {

struct HostRun {
  int exitCode = -1;
  QString out;
  QString err;
};

// Real time here is only a safety net against a hung child.
HostRun runHost(const QProcessEnvironment &env, const QStringList &arguments = {"--smoke"}) {
  QProcess process;
  process.setProcessEnvironment(env);
  process.start(QStringLiteral(ORVEL_HOST_EXE), arguments);
  HostRun run;
  if (!process.waitForFinished(60000)) {
    process.kill();
    process.waitForFinished();
    ADD_FAILURE() << "Orvel_AI did not finish";
    return run;
  }
  run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.out = QString::fromUtf8(process.readAllStandardOutput());
  run.err = QString::fromUtf8(process.readAllStandardError());
  return run;
}

QProcessEnvironment offscreen() {
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.remove("ORVEL_APP_LIBRARY");
  return env;
}

TEST(HostLaunch, LoadsAppFromBesideTheExecutableAndShowsItsRootView) {
  const HostRun run = runHost(offscreen());
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  const QString library = QFileInfo(QStringLiteral(ORVEL_APP_LIBRARY_FILE)).canonicalFilePath();
  EXPECT_TRUE(
      run.out.contains(QStringLiteral("smoke ok: window=MainWindow title=\"Orvel AI\" root=rootView library=%1").arg(library)))
      << run.out.toStdString() << run.err.toStdString();
}

TEST(HostLaunch, HonoursTheLibraryPathFromTheEnvironment) {
  auto env = offscreen();
  env.insert("ORVEL_APP_LIBRARY", QStringLiteral(ORVEL_APP_LIBRARY_FILE));
  const HostRun run = runHost(env);
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_TRUE(run.out.contains("root=rootView")) << run.out.toStdString();
}

TEST(HostLaunch, FailsClearlyWithoutALoadableEntry) {
  const struct {
    QString library;
    QString message;
  } cases[] = {
      {"/nonexistent/libApp.so", "the App library was not found at /nonexistent/libApp.so"},
      // A real shared library, but not ours.
      {ORVEL_FOREIGN_LIBRARY_FILE, "has no entry function orvel_app_main"},
  };
  for (const auto &c : cases) {
    auto env = offscreen();
    env.insert("ORVEL_APP_LIBRARY", c.library);
    const HostRun run = runHost(env);
    EXPECT_NE(run.exitCode, 0) << c.library.toStdString();
    EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
    EXPECT_FALSE(run.out.contains("smoke ok"));
  }
}

TEST(HostLaunch, TheExecutableDoesNotLinkApp) {
  QProcess ldd;
  ldd.start("ldd", {QStringLiteral(ORVEL_HOST_EXE)});
  ASSERT_TRUE(ldd.waitForFinished(60000));
  const QString linked = QString::fromUtf8(ldd.readAllStandardOutput());
  ASSERT_TRUE(linked.contains("libQt6Quick")) << linked.toStdString(); // ldd did list the libraries
  EXPECT_FALSE(linked.contains("libApp")) << linked.toStdString();
}

} // namespace
