// The single-instance guard of the guardian's windows: a first instance in this process, the
// program as the second one; the folder rule that keeps the guard private to the user.
#include "guardian/ui/VESKServicesGuardian.UIRunOnce.h"
#include "tests/guardian/guardian_support.h"
#include "tests/support/GuiTestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace vesk::guardian;
using namespace vesk::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A private runtime folder for the guards of this test (the child programs inherit it).
class RunOnce : public ::testing::Test {
protected:
  GuardianMachine machine; // the overview reads the monitored list of a private machine
  TempDir runtime{"vesk-runtime"};
  std::string before;

  void SetUp() override {
    if (const char *value = std::getenv("XDG_RUNTIME_DIR")) before = value;
    ::chmod(runtime.path().c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  }
  void TearDown() override {
    if (before.empty())
      ::unsetenv("XDG_RUNTIME_DIR");
    else
      ::setenv("XDG_RUNTIME_DIR", before.c_str(), 1);
  }

  // Starts the program; the caller pumps the events of this process while it runs.
  std::unique_ptr<QProcess> start(const QString &window) {
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(QString::fromStdString(guardianProgram().string()), {window});
    EXPECT_TRUE(process->waitForStarted(10000)) << process->errorString().toStdString();
    return process;
  }
  static void stop(QProcess &process) {
    process.kill();
    process.waitForFinished(10000);
  }
  // Whether a listener answers on the guard's socket (without touching a stale file).
  static bool listening(const TCustom_ApplicationRunOnce &guard) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(guard.SocketPath().string()));
    return socket.waitForConnected(500);
  }
  // Pumps this process's events until the condition holds or the time is up.
  static bool pumpUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
      if (timer.elapsed() > timeout.count()) return false;
      QTest::qWait(10);
    }
    return true;
  }
};

TEST_F(RunOnce, ASecondStartEndsAtOnceAndBringsTheFirstWindowToTheFront) {
  TVESKServicesGuardian_UIRunOnce first;
  ASSERT_EQ(first.SocketPath(), runtime.path() / "VESK_SERVICESGUARDIAN");
  ASSERT_FALSE(first.ActivateUI()); // nobody else
  ASSERT_TRUE(first.ApplicationAddAtom());
  QWidget window;
  window.showMinimized();
  first.ApplicationSetProp(&window);
  struct stat st {};
  ASSERT_EQ(::lstat(first.SocketPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << st.st_mode; // nobody else may connect

  QElapsedTimer timer;
  timer.start();
  const auto second = start("/CONFIGSERVICE");
  ASSERT_TRUE(pumpUntil([&] { return second->state() == QProcess::NotRunning; }, 10s))
      << second->readAll().toStdString();
  EXPECT_LT(timer.elapsed(), 2000);
  EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second->exitCode(), 0) << second->readAll().toStdString();
  EXPECT_EQ(first.Activations(), 1);
  EXPECT_FALSE(window.isMinimized());

  first.ApplicationRemoveProp();
  first.ApplicationDeleteAtom();
  EXPECT_FALSE(fs::exists(first.SocketPath()));
}

TEST_F(RunOnce, ASocketThatNobodyAnswersIsLeftOverAndTheProgramOpensItsWindow) {
  TVESKServicesGuardian_UIRunOnce probe;
  const fs::path path = probe.SocketPath();
  { // a socket file of an instance that ended without removing it
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    ::close(fd);
  }
  ASSERT_TRUE(fs::exists(path));
  ASSERT_FALSE(listening(probe));

  const auto program = start("/CONFIGSERVICE");
  EXPECT_TRUE(pumpUntil([&] { return listening(probe) || program->state() == QProcess::NotRunning; }, 20s));
  ASSERT_EQ(program->state(), QProcess::Running) << program->readAll().toStdString();
  // The new instance answers as the first one.
  EXPECT_TRUE(probe.ActivateUI());
  EXPECT_EQ(program->state(), QProcess::Running);
  stop(*program);

  // In this process: a stale file is removed by the check, and the guard listens.
  ASSERT_FALSE(listening(probe));
  ASSERT_TRUE(fs::exists(path));
  EXPECT_FALSE(probe.ActivateUI());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(probe.ApplicationAddAtom());
  EXPECT_TRUE(listening(probe));
}

TEST_F(RunOnce, TheHelpAndTheOverviewGuardsDoNotBlockEachOther) {
  TVESKServicesGuardian_UIRunOnce overview;
  TVESKServicesGuardian_HelpRunOnce help;
  EXPECT_NE(overview.SocketPath(), help.SocketPath());
  struct Case {
    TCustom_ApplicationRunOnce *held;
    TCustom_ApplicationRunOnce *started;
    QString window;
  };
  for (const Case &c : {Case{&overview, &help, "/HELP"}, Case{&help, &overview, "/CONFIGSERVICE"}}) {
    SCOPED_TRACE(c.window.toStdString());
    ASSERT_TRUE(c.held->ApplicationAddAtom());
    const auto program = start(c.window);
    EXPECT_TRUE(
        pumpUntil([&] { return listening(*c.started) || program->state() == QProcess::NotRunning; }, 20s));
    EXPECT_EQ(program->state(), QProcess::Running) << program->readAll().toStdString();
    EXPECT_EQ(c.held->Activations(), 0);
    stop(*program);
    c.held->ApplicationDeleteAtom();
  }
}

TEST_F(RunOnce, TheGuardLivesOnlyInAFolderOfThisAccountThatNobodyElseMayEnter) {
  TempDir tmp{"vesk-guard-folders"};
  const fs::path folder = tmp / "f";
  struct Case {
    const char *what;
    std::function<void()> make;
    bool isPrivate;
  };
  const Case cases[] = {
      {"0700", [&] { fs::create_directory(folder), ::chmod(folder.c_str(), 0700); }, true},
      {"0750 (the group may enter)", [&] { fs::create_directory(folder), ::chmod(folder.c_str(), 0750); },
       false},
      {"0701 (others may enter)", [&] { fs::create_directory(folder), ::chmod(folder.c_str(), 0701); },
       false},
      {"0777", [&] { fs::create_directory(folder), ::chmod(folder.c_str(), 0777); }, false},
      {"a link to a private folder", [&] { fs::create_directory_symlink(runtime.path(), folder); }, false},
      {"a file", [&] { writeFile(folder, "x"); }, false},
      {"missing", [] {}, false},
  };
  const fs::path fallback = "/tmp/vesk-ui-" + std::to_string(::geteuid());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    c.make();
    EXPECT_EQ(TCustom_ApplicationRunOnce::IsPrivateFolder(folder), c.isPrivate);
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    EXPECT_EQ(TCustom_ApplicationRunOnce::GuardFolder(), c.isPrivate ? folder : fallback);
  }
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(TCustom_ApplicationRunOnce::GuardFolder(), fallback);
  struct stat st {};
  ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

} // namespace

int main(int argc, char **argv) {
  return vesk::test::runGuiTests(argc, argv);
}
