// The guardian program as its user runs it: installed as a service in a private service database,
// started and stopped through its own command line, switching entries on and off while two
// monitored test services run.
#include "tests/guardian/guardian_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

using namespace vesk::platform;
using namespace vesk::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Result {
  int code = -1;
  std::string output;
};

// Runs the program to its end with this process's environment (the private machine); a program
// still running after the time-out is killed and answers -1.
Result runGuardian(const fs::path &outputFile, std::vector<std::string> args,
                   std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  args.insert(args.begin(), guardianProgram().string());
  std::vector<char *> argv;
  for (auto &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  fs::remove(outputFile);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  Result result;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    const bool ended = waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout);
    if (ended) {
      result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  result.output = vesk::test::readFile(outputFile);
  return result;
}

TEST(GuardianProgram, StartsKeepsAndStopsItsServicesThroughItsCommandLine) {
  vesk::test::GuardianMachine machine;
  const fs::path out = machine.root / "output.txt";
  machine.install("Alpha");
  machine.install("Beta");
  machine.monitor("Alpha", kGuidA, 1);
  machine.monitor("Beta", kGuidB, 1);

  Result r = runGuardian(out, {"/INSTALL", "/SILENT"});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(machine.manager.Query("VESK_Services_Guardian").StartType, ServiceStartType::Automatic);

  r = runGuardian(out, {"/START"});
  ASSERT_EQ(r.code, 0) << r.output;
  ASSERT_TRUE(machine.waitRunning("VESK_Services_Guardian"));
  ASSERT_TRUE(machine.waitRunning("Alpha"));
  ASSERT_TRUE(machine.waitRunning("Beta"));

  r = runGuardian(out, {"/DISABLE:alpha"});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(machine.waitStopped("Alpha"));
  EXPECT_TRUE(machine.running("Beta"));

  r = runGuardian(out, {"-ENABLE", "Alpha"});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(machine.waitRunning("Alpha"));

  r = runGuardian(out, {"/STOP"});
  ASSERT_EQ(r.code, 0) << r.output;
  // Both were stopped before the guardian reported its own stop.
  EXPECT_EQ(machine.state("VESK_Services_Guardian"), ServiceState::Stopped);
  EXPECT_EQ(machine.state("Alpha"), ServiceState::Stopped);
  EXPECT_EQ(machine.state("Beta"), ServiceState::Stopped);
}

// Without a display the windows' switches answer on the terminal, and no other switch needs one.
TEST(GuardianProgram, WithoutADisplayTheHelpIsWrittenAndTheOverviewRefuses) {
  vesk::test::GuardianMachine machine;
  const fs::path out = machine.root / "output.txt";
  struct Saved {
    std::vector<std::pair<std::string, std::string>> values;
    Saved() {
      for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (const char *value = std::getenv(name)) values.emplace_back(name, value);
        ::unsetenv(name);
      }
    }
    ~Saved() {
      for (const auto &[name, value] : values)
        ::setenv(name.c_str(), value.c_str(), 1);
    }
  } saved;
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string output; // the beginning of the output
  };
  const std::string help = "VESKServicesGuardian.exe [<Parameter>]\n\nParameter:\n";
  const std::string noDisplay = "Das Fenster braucht eine Anzeige";
  const Case cases[] = {
      {{"/?"}, 0, help},
      {{"-help", "/STOP"}, 0, help}, // the first rule wins: nothing is stopped
      {{"/CONFIGSERVICE"}, 2, noDisplay},
      {{"\\configserver"}, 2, noDisplay},
      {{"/STOP"}, 1, "VESK_Services_Guardian not available"}, // the guardian is not installed
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0]);
    const Result r = runGuardian(out, c.args, 20s);
    EXPECT_EQ(r.code, c.code) << r.output;
    EXPECT_EQ(r.output.rfind(c.output, 0), 0u) << r.output;
  }
}

// A mistyped switch (DISABLE and ENABLE take no "\\") falls through to the service mode: while the
// installed guardian runs, a second one started by hand refuses instead of fighting it over the
// monitored service.
TEST(GuardianProgram, ASecondGuardianStartedByHandRefusesWhileTheServiceRuns) {
  vesk::test::GuardianMachine machine;
  const fs::path out = machine.root / "output.txt";
  machine.install("Alpha");
  machine.monitor("Alpha", kGuidA, 1);
  ASSERT_EQ(runGuardian(out, {"/INSTALL", "/SILENT"}).code, 0);
  ASSERT_EQ(runGuardian(out, {"/START"}).code, 0);
  ASSERT_TRUE(machine.waitRunning("VESK_Services_Guardian"));
  ASSERT_TRUE(machine.waitRunning("Alpha"));
  const pid_t alpha = machine.pid("Alpha");
  const pid_t guardian = machine.pid("VESK_Services_Guardian");

  const Result r = runGuardian(out, {"\\DISABLE:*"}, 5s);
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_NE(r.output.find("VESK_Services_Guardian"), std::string::npos) << r.output;
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(machine.pid("Alpha"), alpha);
  }
  EXPECT_TRUE(machine.running("Alpha"));
  EXPECT_EQ(machine.pid("VESK_Services_Guardian"), guardian);
  EXPECT_EQ(runGuardian(out, {"/STOP"}).code, 0);
}

} // namespace
