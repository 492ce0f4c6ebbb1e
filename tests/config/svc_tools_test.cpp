// Service control tools against real service processes: this test binary doubles as the service.
// Started with "--fake-service <name> <mode>" it runs a TServiceModule; mode "hang-on-stop" never
// finishes its stop, mode "late-start" reports running only after 1.5 s.
#include "config/VESK_Services.Helpers.StringHelper.h"
#include "config/VESK_Services.Tools.h"
#include "platform/EventLog.h"
#include "platform/ServiceApplication.h"
#include "platform/Stream.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VersionedCopy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace vesk::config;
using namespace vesk::platform;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The services that these tests start are further processes of this same binary: install records
// it with "--fake-service", a name and a mode, and main then runs a FakeService instead of the
// test suite. The tools under test start, stop and kill those processes for real, while a replaced
// sleep function records the waits they ask for. The mode decides which handler delays, which
// holds a service in a pending state long enough to be observed. The update tests use copies of
// the binary with different version records as installed and new executable.
class FakeService : public TServiceModule {
public:
  FakeService(std::string name, std::string mode)
      : TServiceModule(std::move(name), "Fake"), mode_(std::move(mode)) {}

protected:
  void OnStop(bool &) override {
    if (mode_ == "hang-on-stop") std::this_thread::sleep_for(1h);
  }
  void OnStart(bool &started) override {
    if (mode_ == "late-start") std::this_thread::sleep_for(1500ms);
    started = true;
  }

private:
  // The mode "run" matches neither comparison, so both handlers return at once.
  std::string mode_;
};

// The link is resolved here because /proc/self/exe means a different program in each process that
// opens it.
fs::path selfExe() {
  return fs::read_symlink("/proc/self/exe");
}

// Returns the message of a service exception, or a fixed text when none came, so that a failed
// comparison shows what happened. Exceptions of other types pass through and fail the test.
std::string raised(const std::function<void()> &f) {
  try {
    f();
  } catch (const EVESKServiceException &e) {
    return e.what();
  }
  return "(nothing raised)";
}

class ServiceToolsTest : public ::testing::Test {
protected:
  vesk::test::TempDir root{"vesk-svctools"};
  // Uses the same folder that SetUp puts into VESK_SERVICE_DB, so this manager and the static
  // tools work on the same records. root must be declared before it.
  TServiceManager manager{root / "services"};
  // The waits in milliseconds that the tools asked for, in order of the calls.
  std::vector<unsigned> sleeps;

  void SetUp() override {
    ::setenv("VESK_SERVICE_DB", (root / "services").c_str(), 1);
    // The waits return as soon as the state they wait on has changed; the requested times are kept.
    TVESK_Services_Tools::SetSleepProc([this](unsigned ms) { sleeps.push_back(ms); });
  }
  void TearDown() override {
    // The sleep function is static and its lambda holds this fixture's address, so it has to be
    // taken out before the fixture is destroyed.
    TVESK_Services_Tools::SetSleepProc({});
    for (const auto &name : manager.ServiceNames())
      if (auto p = manager.OpenProcess(name)) {
        // A service in "hang-on-stop" mode would not end on a stop request. Waiting for the exit
        // keeps the process from outliving the temporary folder with its records.
        p->Signal(SIGKILL);
        p->WaitForExit(10000);
      }
  }
  void install(const std::string &name, const std::string &mode,
               ServiceStartType type = ServiceStartType::Manual) {
    // With the program name in front, these arguments give the child four entries, the number main
    // asks for before it acts as a service.
    manager.Install({name, name, "", selfExe(), {"--fake-service", name, mode}, type});
  }
  // Polls every 20 ms for at most 30 s and reports a timeout as false, so that callers can assert
  // on it. The steady clock is unaffected by changes to the system time.
  bool waitFor(const std::string &name, ServiceState state) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (manager.QueryStatus(name).State == state) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // A sleep that ends once the service has left the state it was in.
  void sleepUntilStateChanges(const std::string &name) {
    // Replaces the sleep function from SetUp, which returns at once. The name is captured by value
    // because the lambda is called after this method has returned.
    TVESK_Services_Tools::SetSleepProc([this, name](unsigned ms) {
      sleeps.push_back(ms);
      // The state is read when the wait begins. If the service has already moved on by then, the
      // wait simply lasts its full time.
      const ServiceState before = manager.QueryStatus(name).State;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
      while (manager.QueryStatus(name).State == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    });
  }
};

TEST(ServiceToolsSwitches, MatchAfterAnySwitchCharacterInAnyCase) {
  const std::vector<std::string> params{"file.txt", "/configservice", "-VeskReg", "\\VESKUNREG", "VESKREG2"};
  EXPECT_TRUE(TVESK_Services_Tools::FindCmdLineSwitch(params, "CONFIGSERVICE"));
  EXPECT_TRUE(TVESK_Services_Tools::FindCmdLineSwitch(params, "VESKREG"));
  EXPECT_TRUE(TVESK_Services_Tools::FindCmdLineSwitch(params, "VESKUNREG"));
  // The name must match to its end: "/configservice" is not accepted for CONFIGSERVER.
  EXPECT_FALSE(TVESK_Services_Tools::FindCmdLineSwitch(params, "CONFIGSERVER"));
  // None of these counts: the first has no switch character, "+" is not one, and "/" has no name
  // after it.
  EXPECT_FALSE(TVESK_Services_Tools::FindCmdLineSwitch({"VESKREG", "+VESKREG", "/"}, "VESKREG"));
  // The test's own command line has none of the switches.
  EXPECT_FALSE(TVESK_Services_Tools::ConfigMode());
  EXPECT_FALSE(TVESK_Services_Tools::VESKRegisterMode());
}

TEST(ServiceToolsStrings, DeQuotedStringDropsOnePairAndUndoublesInnerQuotes) {
  // In the third case the outer pair goes, leaving a"b, and the single inner quote is dropped,
  // giving ab. Text without a closing quote comes back unchanged, and that includes a lone quote
  // character.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"\"/opt/my service/svc\"", "/opt/my service/svc"},
      {"\"a\"\"b\"\"c\"", "a\"b\"c"},
      {"\"a\"b\"", "ab"},
      {"\"no closing", "\"no closing"},
      {"\"", "\""},
      {"\"\"", ""},
      {"plain", "plain"},
  };
  for (const auto &[in, out] : cases)
    EXPECT_EQ(TVESK_Services_StringHelper(in).DeQuotedString('"'), out) << in;
  // The length counts UTF-16 units: one each for ä and b and two for the emoji, so 4. It would be
  // 7 in UTF-8 bytes and 3 in code points.
  EXPECT_EQ(TVESK_Services_StringHelper("äb😀").Length(), 4);
}

TEST(ServiceToolsStrings, GuidTestAndCipher) {
  EXPECT_TRUE(TVESK_Services_Tools::IsGUID("{821A25B7-B901-4389-8979-E459039413C6}"));
  EXPECT_TRUE(TVESK_Services_Tools::IsGUID("{821a25b7-b901-4389-8979-e459039413c6}"));
  // The bad inputs lack the braces, are one digit short, are empty, or hold no GUID between the
  // braces.
  for (const char *bad :
       {"821A25B7-B901-4389-8979-E459039413C6", "{821A25B7-B901-4389-8979-E459039413C}", "", "{xyz}"})
    EXPECT_FALSE(TVESK_Services_Tools::IsGUID(bad)) << bad;
  const std::string secret = TVESK_Services_Tools::EncryptString("Dienst äöü", "0123456789ABCDEF");
  EXPECT_NE(secret, "Dienst äöü");
  EXPECT_EQ(TVESK_Services_Tools::DecryptString(secret, "0123456789ABCDEF"), "Dienst äöü");
  // A wrong key must give a different text and must not raise an exception, which would fail this
  // test. The two keys also differ in length, 16 and 11 characters.
  EXPECT_NE(TVESK_Services_Tools::DecryptString(secret, "another key"), "Dienst äöü");
}

TEST(ServiceToolsLock, NestsPerThreadAndExcludesOtherThreads) {
  EXPECT_EQ(TVESK_Services_Tools::LockMutexName(), TVESK_Services_Tools::LockMutexName());
  ASSERT_TRUE(TVESK_Services_Tools::LockClient());
  // The same thread locks a second time without blocking and then needs two unlocks.
  ASSERT_TRUE(TVESK_Services_Tools::LockClient());
  std::atomic<bool> taken{false};
  std::thread other([&] {
    // If this call did lower the count, it and the main thread's first unlock could free the lock
    // too early, and taken would be set before the check.
    TVESK_Services_Tools::UnLockClient(); // not the holder: no effect
    TVESK_Services_Tools::LockClient();
    taken = true;
    TVESK_Services_Tools::UnLockClient();
  });
  TVESK_Services_Tools::UnLockClient();
  // Gives the other thread time to reach its lock call, so that the check below means something.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(taken); // still held once
  // The second unlock has to come before join, because the other thread cannot finish until it
  // gets the lock.
  TVESK_Services_Tools::UnLockClient();
  other.join();
  EXPECT_TRUE(taken);
}

TEST_F(ServiceToolsTest, StartCallsItsProceduresOnlyWhenItStartsSomething) {
  install("Svc", "run");
  int before = 0, after = 0;
  auto b = [&] { ++before; };
  auto a = [&] { ++after; };
  TVESK_Services_Tools::ServiceStart("Svc", "", b, a);
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 1);
  // ServiceStart can return while the service is still starting, so the test waits before it tries
  // the second start.
  ASSERT_TRUE(waitFor("Svc", ServiceState::Running));
  // The service is already running, so neither procedure is called and both counters stay at 1.
  TVESK_Services_Tools::ServiceStart("Svc", "", b, a);
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 1);
  EXPECT_NE(TVESK_Services_Tools::ServiceProcessID("Svc", ""), 0u);
  EXPECT_TRUE(TVESK_Services_Tools::ServiceProcessRunning("Svc"));

  // A disabled service gets as far as the first procedure, taking before to 2, but does not start,
  // so after stays at 1. No exception is raised.
  install("Off", "run", ServiceStartType::Disabled);
  TVESK_Services_Tools::ServiceStart("Off", "", b, a);
  EXPECT_EQ(before, 2);
  EXPECT_EQ(after, 1);
  EXPECT_EQ(TVESK_Services_Tools::ServiceProcessID("Off", ""), 0u);
  EXPECT_FALSE(TVESK_Services_Tools::ServiceProcessRunning(0u));

  EXPECT_EQ(raised([] { TVESK_Services_Tools::ServiceStart("Nope", "", {}, {}); }), "Nope not available");
  // Another machine's name fails at the service manager, before the service is looked up, so the
  // message differs although "Svc" exists.
  EXPECT_EQ(raised([] { TVESK_Services_Tools::ServiceStart("Svc", "otherhost", {}, {}); }),
            "ServiceManager not available");
}

TEST_F(ServiceToolsTest, StopEndsARunningServiceAndSendsNothingToAStoppedOne) {
  install("Svc", "run");
  bool after = false;
  // The closing procedure also runs when there was nothing to stop.
  TVESK_Services_Tools::ServiceStop("Svc", "", true, {}, [&] { after = true; });
  EXPECT_TRUE(after);
  EXPECT_TRUE(sleeps.empty()); // no stop request, no wait

  TVESK_Services_Tools::ServiceStart("Svc", "", {}, {});
  ASSERT_TRUE(waitFor("Svc", ServiceState::Running));
  // Opened while the service runs, so that its exit can be awaited after the stop.
  auto process = manager.OpenProcess("Svc");
  // With the sleep from SetUp the tool's waits would pass at once, leaving the real process no
  // time to stop.
  sleepUntilStateChanges("Svc");
  TVESK_Services_Tools::ServiceStop("Svc", "", false, {}, {});
  ASSERT_TRUE(process->WaitForExit(30000));
  EXPECT_EQ(manager.QueryStatus("Svc").State, ServiceState::Stopped);
  ASSERT_FALSE(sleeps.empty());
  // This is the time asked for; the wait itself may have ended sooner, on the change of state.
  EXPECT_EQ(sleeps.front(), 2000u);
}

TEST_F(ServiceToolsTest, AServiceThatIsStillStartingIsStoppedOnceItRuns) {
  install("Late", "late-start");
  TVESK_Services_Tools::ServiceStart("Late", "", {}, {});
  // Holds because OnStart sleeps for 1.5 s in this mode. If the service were already running, the
  // test would miss the case it is about.
  ASSERT_EQ(manager.QueryStatus("Late").State, ServiceState::StartPending);
  auto process = manager.OpenProcess("Late");
  sleepUntilStateChanges("Late");
  TVESK_Services_Tools::ServiceStop("Late", "", false, {}, {});
  // Left running before: a start-pending service got no stop request.
  EXPECT_TRUE(process->WaitForExit(10000));
  EXPECT_EQ(manager.QueryStatus("Late").State, ServiceState::Stopped);
  ASSERT_FALSE(sleeps.empty());
  // The first wait is the one for the pending start. The stop request can follow once that state
  // has ended.
  EXPECT_EQ(sleeps.front(), TVESK_Services_Tools::StartPendingWaitMs);
}

TEST_F(ServiceToolsTest, AServiceThatStaysStopPendingIsKilledAfterTenWaits) {
  install("Hanger", "hang-on-stop");
  TVESK_Services_Tools::ServiceStart("Hanger", "", {}, {});
  ASSERT_TRUE(waitFor("Hanger", ServiceState::Running));
  auto process = manager.OpenProcess("Hanger");
  // The stop is sent directly, so the service is already stop-pending when ServiceStop is called
  // and OnStop holds it there.
  manager.Stop("Hanger");
  ASSERT_TRUE(waitFor("Hanger", ServiceState::StopPending));
  bool after = false;
  TVESK_Services_Tools::ServiceStop("Hanger", "", true, {}, [&] { after = true; });
  // Ten waits of 3000 ms would take 30 s. The sleep from SetUp just records them and returns, so
  // the kill comes quickly.
  EXPECT_EQ(sleeps, std::vector<unsigned>(10, 3000u));
  EXPECT_TRUE(after);
  EXPECT_TRUE(process->WaitForExit(30000));
  EXPECT_EQ(manager.QueryStatus("Hanger").State, ServiceState::Stopped);
}

TEST_F(ServiceToolsTest, WithAMachineNameTheKillIsRefused) {
  install("Hanger", "hang-on-stop");
  TVESK_Services_Tools::ServiceStart("Hanger", "", {}, {});
  ASSERT_TRUE(waitFor("Hanger", ServiceState::Running));
  manager.Stop("Hanger");
  ASSERT_TRUE(waitFor("Hanger", ServiceState::StopPending));
  bool after = false;
  // Even "localhost" counts as a machine name here. The call ends in an exception, the closing
  // procedure is not run and the process stays alive until TearDown kills it.
  EXPECT_EQ(raised([&] {
              TVESK_Services_Tools::ServiceStop("Hanger", "localhost", true, {}, [&] { after = true; });
            }),
            "Hanger stop failed");
  EXPECT_FALSE(after);
  EXPECT_TRUE(manager.OpenProcess("Hanger")->Running());
}

// ---- self-update -----------------------------------------------------------------------------

// A copy of this executable whose version record says `version` (same length as the built one).
void writeVersionedCopy(const fs::path &target, const std::string &version) {
  vesk::test::writeVersionedCopy(selfExe(), target, version);
}

class ServiceUpdateTest : public ServiceToolsTest {
protected:
  fs::path folder = root / "app";
  fs::path exe = folder / "svc";
  fs::path upd = folder / "svc.upd";
  std::string original;

  void SetUp() override {
    // The base part comes first: it selects the service database in which the service is installed
    // below.
    ServiceToolsTest::SetUp();
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    writeVersionedCopy(exe, "1.0.0.0");
    writeVersionedCopy(upd, "1.0.0.9");
    // Read after the version was written, so it is the exact content that an unchanged executable
    // must still have.
    original = ReadWholeFile(exe);
    // The command line is stored in quotes, so the update check has to remove them to find the
    // executable and the .upd file beside it.
    manager.Install({"Svc", "Svc", "", "\"" + exe.string() + "\"", {}, ServiceStartType::Manual});
  }
  // Comparing with the update file works because a successful update copies that file and leaves
  // it in place.
  bool replaced() { return ReadWholeFile(exe) == ReadWholeFile(upd); }
};

// Giving files to uid 4321 normally needs root rights, so the owner check below depends on running
// the test as root.
TEST_F(ServiceUpdateTest, ANewerTrustedUpdateReplacesTheExecutableOnce) {
  ::chown(exe.c_str(), 4321, 4321);
  ::chown(upd.c_str(), 4321, 4321); // owned by the service's owner
  TVESK_Services_Tools::CheckServiceUpdate("Svc");
  ASSERT_TRUE(replaced());
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  // The mask drops the file type bits and keeps the permissions together with the set-id and
  // sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_TRUE(fs::exists(upd));
  // Equal in version and date, so a further check finds nothing newer and does not copy again.
  EXPECT_EQ(TVESK_Services_Tools::CompareFilesByVersionAndFileDate(exe, upd), 0);
  for (const auto &e : fs::directory_iterator(folder)) // no temporary file left behind
    EXPECT_TRUE(e.path() == exe || e.path() == upd) << e.path();
}

TEST_F(ServiceUpdateTest, OlderOrEqualUpdatesAreNotCopied) {
  writeVersionedCopy(upd, "0.9.0.0");
  TVESK_Services_Tools::CheckServiceUpdate("Svc");
  EXPECT_EQ(ReadWholeFile(exe), original);
  writeVersionedCopy(upd, "1.0.0.0");
  struct stat st {};
  ::stat(exe.c_str(), &st);
  // With equal versions the file date decides, and the fresh copy would be newer. Giving it the
  // executable's times makes both parts equal.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, upd.c_str(), times, 0);
  TVESK_Services_Tools::CheckServiceUpdate("Svc");
  EXPECT_EQ(ReadWholeFile(exe), original);
}

TEST_F(ServiceUpdateTest, UntrustedUpdateFilesAndFoldersAreRefused) {
  auto capture = std::make_shared<CaptureEventLog>();
  ScopedEventLog scoped(capture);
  struct Case {
    const char *what;
    std::function<void()> arrange;
  };
  const std::vector<Case> cases{
      {"update owned by another user", [&] { ::chown(upd.c_str(), 4321, 0); }},
      {"update writable by group", [&] { ::chmod(upd.c_str(), 0775); }},
      {"update writable by others", [&] { ::chmod(upd.c_str(), 0757); }},
      {"folder owned by another user", [&] { ::chown(folder.c_str(), 4321, 0); }},
      {"folder writable by others", [&] { ::chmod(folder.c_str(), 0777); }},
      {"update is a FIFO", // blocked the check for ever
       [&] {
         fs::remove(upd);
         ASSERT_EQ(::mkfifo(upd.c_str(), 0600), 0);
       }},
      {"update is a symbolic link",
       [&] {
         // The link leads to the real, newer update, so being a link is what gets it refused.
         fs::rename(upd, root / "real.upd");
         fs::create_symlink(root / "real.upd", upd);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    TVESK_Services_Tools::CheckServiceUpdate("Svc");
    EXPECT_EQ(ReadWholeFile(exe), original);
    // The warning names the update file in the folder cases too.
    EXPECT_TRUE(capture->Contains(EventType::Warning, "svc.upd"));
    // Without this, a warning from an earlier case could satisfy the check of the next one.
    capture->Clear();
    // back to a trusted layout for the next case
    ::chown(folder.c_str(), 0, 0);
    ::chmod(folder.c_str(), 0755);
    // The old entry must go before the copy is written: writing through the symbolic link would
    // change real.upd, and opening the FIFO could block.
    fs::remove(upd);
    writeVersionedCopy(upd, "1.0.0.9");
  }
  // The same steps now replace the executable, which shows that the refusals came from the
  // arranged changes.
  TVESK_Services_Tools::CheckServiceUpdate("Svc"); // the trusted layout is taken
  EXPECT_TRUE(replaced());
  EXPECT_EQ(raised([] { TVESK_Services_Tools::CheckServiceUpdate("Nope"); }), "Nope not available");
}

} // namespace

int main(int argc, char **argv) {
  // The count is tested first, so argv[1] to argv[3] exist when they are read. This branch must
  // come before the test run, or each started service would run the whole suite again.
  if (argc >= 4 && std::string(argv[1]) == "--fake-service") {
    FakeService module(argv[2], argv[3]);
    // Returns when the service ends, and its result becomes the exit code of the child process.
    return RunServiceApplication(argc, argv, module);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
