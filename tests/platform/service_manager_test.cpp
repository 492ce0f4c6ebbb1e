// The service layer end to end: this test binary doubles as the fake service. Started with
// "--fake-service <mode> <folder>" it runs a TServiceModule whose behaviour the mode picks and leaves
// traces in <folder>.
#include "platform/ServiceApplication.h"
#include "platform/ServiceManager.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

using namespace vesk::platform;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Appends, so an event that happens twice leaves two lines and fails the exact comparisons in the
// tests.
void trace(const fs::path &folder, const std::string &file, const std::string &text) {
  std::ofstream(folder / file, std::ios::app) << text << "\n";
}

// Runs mostly in child processes, where the test can see it only through its trace files, its log,
// its exit code and its reported state. The mode "run" matches none of the branches and gives a
// service that starts and stops normally.
class FakeService : public TServiceModule {
public:
  FakeService(std::string name, std::string mode, fs::path folder)
      : TServiceModule(std::move(name), "Fake service"), mode_(std::move(mode)), folder_(std::move(folder)) {}

protected:
  void OnStart(bool &started) override {
    // The working directory goes into the trace because a started service is expected to run in
    // the folder of its executable.
    char cwd[4096] = {};
    trace(folder_, "start",
          std::string(getcwd(cwd, sizeof cwd)) + " " + (RunsAsService() ? "service" : "foreground"));
    // Goes to standard output on purpose: the start test looks for this text in the service's log
    // file.
    std::cout << "fake service output" << std::endl;
    // A refused start makes the program end with exit code 1.
    if (mode_ == "fail-start") started = false;
  }
  void OnStop(bool &stopped) override {
    // Written before the branches below, so the request is on record even when the stop is refused
    // or the handler never gets to return.
    trace(folder_, "stop", "stop request");
    if (mode_ == "refuse-stop") stopped = false;
    // Far longer than the tests' 30 second limits, so the service stays in StopPending until it is
    // killed.
    if (mode_ == "hang-on-stop") std::this_thread::sleep_for(1h);
  }

private:
  std::string mode_;
  fs::path folder_;
};

// Expects argv as fake() lays it out: the switch at 1, mode at 2, trace folder at 3, service name
// at 4 and extra arguments from 5 on. It reads up to argv[4] unchecked, so main calls it only with
// at least five entries.
int runFakeService(int argc, char **argv) {
  const std::string mode = argv[2];
  const fs::path folder = argv[3];
  std::string args;
  // The bar after each argument shows where it ends: "extra arg" passed as one argument gives
  // "extra arg|", split in two it would give "extra|arg|".
  for (int i = 5; i < argc; ++i)
    args += std::string(argv[i]) + "|";
  // Comes before the branch for programs that never report, since the trace file is the sign the
  // tests have that such a program is running.
  trace(folder, "args", args);
  if (mode == "no-framework") { // a program that never reports
    std::this_thread::sleep_for(1h);
    return 0;
  }
  FakeService module(argv[4], mode, folder);
  const int code = RunServiceApplication(argc, argv, module);
  // Reached only when the service application returns, so a killed service leaves no exit trace.
  trace(folder, "exit", std::to_string(code));
  return code;
}

// The link in /proc names the running binary whatever argv[0] or the working directory say.
fs::path selfExe() {
  return fs::read_symlink("/proc/self/exe");
}

// Gives each test its own service database and trace folder. The order of the members matters: db
// and traces are derived from root and manager from db, and as destruction runs backwards, the
// temporary folder goes last.
class ServiceManagerTest : public ::testing::Test {
protected:
  vesk::test::TempDir root{"vesk-svc"};
  fs::path db = root / "services";
  fs::path traces = root / "traces";
  TServiceManager manager{db};

  void SetUp() override { fs::create_directories(traces); }
  // Ends services that a test left running. SIGKILL also works on the modes that refuse a stop or
  // hang in it.
  void TearDown() override {
    for (const auto &name : manager.ServiceNames())
      if (auto p = manager.OpenProcess(name)) {
        p->Signal(SIGKILL);
        // Waits for the real end, so that the child is no longer writing when the temporary folder
        // is removed.
        p->WaitForExit(10000);
      }
  }

  // Describes a service that starts this same binary again. The name is passed twice, in the
  // record for the manager and as the last argument for the child, which reads it from argv[4];
  // arguments that a test appends arrive from argv[5] on.
  TServiceRecord fake(const std::string &mode, const std::string &name = "FakeService") {
    TServiceRecord r;
    r.Name = name;
    r.DisplayName = "Fake service";
    r.Executable = selfExe();
    r.Arguments = {"--fake-service", mode, traces.string(), name};
    return r;
  }

  // Waits for a state change that another process brings about; fails after a generous limit.
  bool waitFor(const std::string &name, ServiceState state) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      // A state that lasts less than the 20 ms pause can be missed, so this suits states that
      // persist until something else happens.
      if (manager.QueryStatus(name).State == state) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  bool waitForFile(const fs::path &file) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    // Looks once more instead of reporting the timeout, so a file that appears during the last
    // pause still counts.
    return fs::exists(file);
  }
};

// Runs f and returns the code of the EServiceError it raises. Without an exception the test is
// marked as failed and the returned code is one that no test here expects; exceptions of other
// types pass through.
ServiceError codeOf(const std::function<void()> &f) {
  try {
    f();
  } catch (const EServiceError &e) {
    return e.Code();
  }
  ADD_FAILURE() << "no EServiceError raised";
  return ServiceError::DatabaseError;
}

TEST_F(ServiceManagerTest, RecordsRoundTripAndNamesCompareWithoutCase) {
  TServiceRecord r = fake("run");
  // The line break, backslash, blank and equals sign here and in the added argument are characters
  // that a record stored as lines of text would lose or misread if they were written raw.
  r.Description = "Zeile eins\nZeile zwei mit \\ und Umlauten äöü";
  r.Arguments.push_back("with blank and = sign");
  r.StartType = ServiceStartType::Automatic;
  manager.Install(r);
  EXPECT_EQ(manager.Query("fakeservice"), r);
  EXPECT_EQ(codeOf([&] { manager.Install(fake("run", "FAKESERVICE")); }), ServiceError::AlreadyExists);
  manager.ChangeDescription("FakeService", "neu");
  manager.ChangeStartType("FakeService", ServiceStartType::Disabled);
  EXPECT_EQ(manager.Query("FakeService").Description, "neu");
  EXPECT_EQ(manager.Query("FakeService").StartType, ServiceStartType::Disabled);
  // The single entry in its first spelling shows that the refused second install neither added a
  // record nor renamed the existing one.
  EXPECT_EQ(manager.ServiceNames(), std::vector<std::string>{"FakeService"});
  EXPECT_EQ(manager.QueryStatus("FakeService").State, ServiceState::Stopped);

  manager.Uninstall("FAKESERVICE");
  EXPECT_FALSE(manager.Exists("FakeService"));
  EXPECT_EQ(codeOf([&] { manager.Query("FakeService"); }), ServiceError::DoesNotExist);
  EXPECT_EQ(codeOf([&] { manager.Uninstall("FakeService"); }), ServiceError::DoesNotExist);
  EXPECT_EQ(codeOf([&] { manager.Start("FakeService"); }), ServiceError::DoesNotExist);
}

TEST_F(ServiceManagerTest, RefusesNamesThatAreNoPlainFileName) {
  // The name becomes part of file names in the database folder, such as fakeservice.run, so
  // separators, a leading dot, a line break and excess length are refused.
  for (const std::string &name :
       std::vector<std::string>{"", "a/b", "..", ".hidden", "a\\b", "a\nb", std::string(257, 'x')})
    EXPECT_EQ(codeOf([&] { manager.Install(fake("run", name)); }), ServiceError::InvalidName) << name;
  EXPECT_FALSE(fs::exists(root / "b.service"));
}

TEST_F(ServiceManagerTest, StartRunsDetachedAndStopEndsTheProcessCleanly) {
  TServiceRecord r = fake("run");
  r.Arguments.push_back("extra arg");
  manager.Install(r);
  manager.Start("FakeService");
  ASSERT_TRUE(waitFor("FakeService", ServiceState::Running));
  const TServiceStatus status = manager.QueryStatus("FakeService");
  // Must hold before the next check, because getsid(0) means the calling process and would compare
  // the test with itself.
  ASSERT_GT(status.ProcessId, 0);
  EXPECT_NE(getsid(status.ProcessId), getsid(0)); // a session of its own
  EXPECT_NE(getppid(), status.ProcessId);
  // Only what follows the service name is traced, so the blank inside the one extra argument has
  // survived the start.
  EXPECT_EQ(vesk::test::readFile(traces / "args"), "extra arg|\n");
  EXPECT_EQ(vesk::test::readFile(traces / "start"), selfExe().parent_path().string() + " service\n");
  EXPECT_EQ(codeOf([&] { manager.Start("FakeService"); }), ServiceError::AlreadyRunning);

  // Taken before the stop, because a stopped service has no process id left to look up; the handle
  // still allows waiting for the actual exit.
  auto process = manager.OpenProcess("FakeService");
  ASSERT_TRUE(process);
  manager.Stop("FakeService");
  ASSERT_TRUE(process->WaitForExit(30000));
  EXPECT_EQ(manager.QueryStatus("FakeService").State, ServiceState::Stopped);
  EXPECT_EQ(manager.QueryStatus("FakeService").ProcessId, 0);
  EXPECT_EQ(vesk::test::readFile(traces / "stop"), "stop request\n");
  EXPECT_EQ(vesk::test::readFile(traces / "exit"), "0\n");
  EXPECT_NE(vesk::test::readFile(manager.LogFile("FakeService")).find("fake service output"),
            std::string::npos);
  EXPECT_EQ(codeOf([&] { manager.Stop("FakeService"); }), ServiceError::NotActive);
  EXPECT_EQ(codeOf([&] { manager.Kill("FakeService"); }), ServiceError::NotActive);

  // A second run reports afresh; the first run's stopped report is not taken for it.
  manager.Start("FakeService");
  // Which of the two it is depends on how far the child has come. Stopped would mean that the old
  // report was believed.
  const ServiceState second = manager.QueryStatus("FakeService").State;
  EXPECT_TRUE(second == ServiceState::StartPending || second == ServiceState::Running)
      << ServiceStateName(second);
  ASSERT_TRUE(waitFor("FakeService", ServiceState::Running));
}

TEST_F(ServiceManagerTest, StartErrorsLeaveTheServiceStopped) {
  TServiceRecord missing = fake("run", "Missing");
  missing.Executable = root / "no-such-program";
  manager.Install(missing);
  // A program that cannot be launched fails in Start itself. The fail-start service below is
  // launched, so there Start returns normally and the failure shows up in the exit code.
  EXPECT_EQ(codeOf([&] { manager.Start("Missing"); }), ServiceError::StartFailed);
  EXPECT_EQ(manager.QueryStatus("Missing").State, ServiceState::Stopped);

  TServiceRecord disabled = fake("run", "Disabled");
  disabled.StartType = ServiceStartType::Disabled;
  manager.Install(disabled);
  EXPECT_EQ(codeOf([&] { manager.Start("Disabled"); }), ServiceError::Disabled);
  // No trace of arguments means the disabled service was turned down before a process was created.
  EXPECT_FALSE(fs::exists(traces / "args"));

  manager.Install(fake("fail-start"));
  manager.Start("FakeService");
  ASSERT_TRUE(waitForFile(traces / "exit"));
  EXPECT_EQ(vesk::test::readFile(traces / "exit"), "1\n");
  // Polled, because the exit trace is written shortly before the process is really gone.
  EXPECT_TRUE(waitFor("FakeService", ServiceState::Stopped));
}

TEST_F(ServiceManagerTest, StopPendingAndRefusedStopsAreVisible) {
  manager.Install(fake("refuse-stop", "Refuser"));
  manager.Start("Refuser");
  ASSERT_TRUE(waitFor("Refuser", ServiceState::Running));
  manager.Stop("Refuser");
  // Without waiting for the trace, the Running state from before the request would satisfy the
  // next check although the stop had not arrived.
  ASSERT_TRUE(waitForFile(traces / "stop"));
  EXPECT_TRUE(waitFor("Refuser", ServiceState::Running));
  EXPECT_TRUE(manager.OpenProcess("Refuser")->Running());

  manager.Install(fake("hang-on-stop", "Hanger"));
  manager.Start("Hanger");
  ASSERT_TRUE(waitFor("Hanger", ServiceState::Running));
  manager.Stop("Hanger");
  ASSERT_TRUE(waitFor("Hanger", ServiceState::StopPending));
  // While a stop is pending a second one is refused; Kill is what still ends the process.
  EXPECT_EQ(codeOf([&] { manager.Stop("Hanger"); }), ServiceError::CannotAcceptControl);
  auto process = manager.OpenProcess("Hanger");
  manager.Kill("Hanger");
  ASSERT_TRUE(process->WaitForExit(30000));
  EXPECT_EQ(manager.QueryStatus("Hanger").State, ServiceState::Stopped);
}

TEST_F(ServiceManagerTest, AProgramThatNeverReportsStaysStartPendingUntilKilled) {
  manager.Install(fake("no-framework"));
  manager.Start("FakeService");
  // Proves that the program is up, so StartPending below is due to the missing report and not to a
  // slow launch.
  ASSERT_TRUE(waitForFile(traces / "args"));
  EXPECT_EQ(manager.QueryStatus("FakeService").State, ServiceState::StartPending);
  EXPECT_EQ(codeOf([&] { manager.Stop("FakeService"); }), ServiceError::CannotAcceptControl);
  auto process = manager.OpenProcess("FakeService");
  ASSERT_TRUE(process);
  manager.Kill("FakeService");
  EXPECT_TRUE(process->WaitForExit(30000));
  EXPECT_EQ(manager.QueryStatus("FakeService").State, ServiceState::Stopped);
}

// Starts a process that has nothing to do with the service. It is a child of the test, which
// therefore has to collect it with waitpid; if a test breaks off early, it ends by itself after a
// minute.
pid_t spawnSleeper() {
  pid_t pid = 0;
  char sleepPath[] = "/bin/sleep", seconds[] = "60";
  char *argv[] = {sleepPath, seconds, nullptr};
  EXPECT_EQ(posix_spawn(&pid, sleepPath, nullptr, nullptr, argv, environ), 0);
  return pid;
}

TEST_F(ServiceManagerTest, StopAndKillNeverReachAProcessThatReusedTheServicesPid) {
  manager.Install(fake("run"));
  // The run file names a live process whose start time is not the one recorded: the pid has passed
  // to another process since the service ran.
  const pid_t other = spawnSleeper();
  // Pid and start time together identify a process, since a pid alone can be given out again.
  const uint64_t startTime = ProcessStartTime(other);
  ASSERT_NE(startTime, 0u);
  // The file holds the pid and the start time. A start time that is off by one is the smallest
  // mismatch and must already be enough to reject the process.
  vesk::test::writeFile(db / "fakeservice.run",
                        std::to_string(other) + " " + std::to_string(startTime - 1) + "\n");
  vesk::test::writeFile(db / "fakeservice.status",
                        std::to_string(other) + " " + std::to_string(startTime - 1) + " 4\n");
  EXPECT_EQ(manager.QueryStatus("FakeService").State, ServiceState::Stopped);
  EXPECT_FALSE(manager.OpenProcess("FakeService"));
  EXPECT_EQ(codeOf([&] { manager.Kill("FakeService"); }), ServiceError::NotActive);
  EXPECT_EQ(codeOf([&] { manager.Stop("FakeService"); }), ServiceError::NotActive);
  // The sleeper has to survive both calls above, which is the point of the test: an error code
  // alone would not show that no signal was sent.
  EXPECT_TRUE(ProcessExists(other));
  EXPECT_FALSE(TProcessHandle::Open(other, startTime - 1));

  // The handle taken earlier keeps to its process once that has gone.
  auto handle = TProcessHandle::Open(other, startTime);
  ASSERT_TRUE(handle);
  EXPECT_TRUE(handle->Running());
  ::kill(other, SIGKILL);
  int status = 0;
  // Until it is collected, a killed child remains as a zombie that keeps its pid, so the checks
  // that the process is gone have to follow this wait.
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  EXPECT_FALSE(handle->Running());
  EXPECT_FALSE(handle->Signal(SIGTERM));
  EXPECT_FALSE(ProcessExists(other));
}

// Starts the binary directly and not through the manager, so the module finds that it is not
// running as a service.
TEST_F(ServiceManagerTest, InTheForegroundSigintStopsWithoutReports) {
  pid_t pid = 0;
  std::string exe = selfExe().string(), flag = "--fake-service", mode = "run", folder = traces.string(),
              name = "FakeService";
  char *argv[] = {exe.data(), flag.data(), mode.data(), folder.data(), name.data(), nullptr};
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);
  // A SIGINT that arrived while the program was still loading would end it by the signal's default
  // action, and WIFEXITED below would be false.
  ASSERT_TRUE(waitForFile(traces / "start"));
  EXPECT_NE(vesk::test::readFile(traces / "start").find(" foreground"), std::string::npos);
  ::kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(vesk::test::readFile(traces / "stop"), "stop request\n");
  // The database folder was never created: nothing was installed, and a foreground run leaves no
  // status there.
  EXPECT_FALSE(fs::exists(db));
}

TEST_F(ServiceManagerTest, InstallAndUninstallSwitchesEnterTheRunningExecutable) {
  // This module lives in the test process itself; RunServiceApplication is called here directly
  // and finds the test's database through the environment variable.
  FakeService module("FakeService", "run", traces);
  ::setenv(kServiceDatabaseEnv, db.c_str(), 1);
  // The switches are accepted in mixed case and after a slash, hyphen or backslash. The program
  // name "x" is deliberately no real path, as the record must hold the path of the running binary.
  std::string exe = "x", install = "/INSTALL", silent = "-silent", uninstall = "\\UnInstall";
  char *installArgs[] = {exe.data(), install.data(), silent.data(), nullptr};
  EXPECT_EQ(RunServiceApplication(3, installArgs, module), 0);
  const TServiceRecord r = manager.Query("FakeService");
  EXPECT_EQ(r.Executable, selfExe());
  EXPECT_EQ(r.DisplayName, "Fake service");
  EXPECT_EQ(r.StartType, ServiceStartType::Manual);
  EXPECT_EQ(RunServiceApplication(3, installArgs, module), 1); // already there
  char *uninstallArgs[] = {exe.data(), uninstall.data(), silent.data(), nullptr};
  EXPECT_EQ(RunServiceApplication(3, uninstallArgs, module), 0);
  ::unsetenv(kServiceDatabaseEnv);
  EXPECT_FALSE(manager.Exists("FakeService"));
}

} // namespace

int main(int argc, char **argv) {
  // Decided before GoogleTest sees the arguments, so a child started as a service never runs the
  // tests and cannot start further children.
  if (argc >= 5 && std::string(argv[1]) == "--fake-service") return runFakeService(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
