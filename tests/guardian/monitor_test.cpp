// The guardian's monitor and workers in this process, over real service processes of the test
// service in a private service database, with the event log captured.
#include "config/VESK_Services.Tools.h"
#include "guardian/VESKServicesGuardian.MAIN.h"
#include "platform/EventLog.h"
#include "tests/guardian/guardian_support.h"
#include "tests/support/VersionedCopy.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace vesk::guardian;
using namespace vesk::platform;
using namespace vesk::test;
using vesk::config::TVESK_Services_Tools;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Exercises the guardian by changing its surroundings and watching what follows. Each test
// installs services, enters them under a GUID with a state, starts monitoring, then kills
// processes, edits entries or places update files. The monitor and its workers run on threads of
// their own, so outcomes are polled with deadlines, through service states, process ids and
// captured log texts. Process ids tell a restarted service from one that was left alone, and the
// log texts show the order of the steps.
const std::string kGuardian = "VESK_Services_Guardian";

// The three-line text of the monitor's entries and the one-line ones of the workers.
std::string monitorText(const std::string &details) {
  return kGuardian + "\r\n\r\n" + details;
}
std::string workerText(const std::string &line) {
  // The message and details of a worker entry are empty, but their line breaks remain: "SvcA
  // started" is logged as "SvcA started\r\n\r\n". Comparisons are on the whole text, so the
  // trailing breaks matter.
  return line + "\r\n\r\n";
}

// The declaration order matters: members are destroyed in reverse, so the guardian goes first,
// while the log capture and the private machine it works on still exist.
class MonitorTest : public ::testing::Test {
protected:
  vesk::test::GuardianMachine machine;
  std::shared_ptr<CaptureEventLog> log = std::make_shared<CaptureEventLog>();
  ScopedEventLog scoped{log};
  TVESK_Services_Guardian guardian;

  // A wait of 2000 ms becomes 500 ms and one of 3000 ms becomes 750 ms. The replacement is set on
  // the class, not on this fixture's guardian, so TearDown has to take it back.
  void SetUp() override {
    // The stop's own waits (2 s between requests, 3 s while stop pending) shortened; the threads'
    // intervals stay as they are.
    TVESK_Services_Tools::SetSleepProc(
        [](unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms / 4)); });
  }
  // Monitoring stops before the sleep replacement is removed, so that this stop still uses the
  // shortened waits. A test may have called StopMonitoring itself, in which case this is a second
  // call.
  void TearDown() override {
    guardian.StopMonitoring();
    TVESK_Services_Tools::SetSleepProc({});
  }

  // The texts the guardian wrote under its own name, in order.
  std::vector<std::string> guardianTexts() const {
    // Entries with another source are left out, such as the update warnings, which carry the
    // service's own name as their source.
    std::vector<std::string> texts;
    for (const auto &e : log->Entries())
      if (e.source == kGuardian) texts.push_back(e.text);
    return texts;
  }
  size_t count(EventType type, const std::string &text) const {
    // Type and complete text must both match; each matching entry adds one, so repeated entries
    // are counted separately.
    size_t n = 0;
    for (const auto &e : log->Entries())
      n += e.type == type && e.text == text;
    return n;
  }
  bool waitLogged(EventType type, const std::string &text, std::chrono::milliseconds timeout = 20s) const {
    // The entries come from the guardian's threads, so a single look at the log could be too
    // early.
    return waitUntil([&] { return count(type, text) > 0; }, timeout);
  }
};

TEST_F(MonitorTest, StartsMonitoredServicesRestartsThemAndStopsAllWhenItStops) {
  machine.install("SvcA");
  machine.install("SvcB");
  machine.monitor("SvcA", kGuidA, 1);
  machine.monitor("SvcB", kGuidB, 1);
  const auto begin = std::chrono::steady_clock::now();
  guardian.StartMonitoring();
  ASSERT_TRUE(machine.waitRunning("SvcA", 5s));
  ASSERT_TRUE(machine.waitRunning("SvcB", 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s); // about 1.5 s, with slack for a loaded machine

  // The old process id is taken before the kill; waitRestarted needs it to tell the new process
  // from the one that died.
  const pid_t first = machine.pid("SvcA");
  const auto killed = std::chrono::steady_clock::now();
  machine.kill("SvcA");
  ASSERT_TRUE(machine.waitRestarted("SvcA", first, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 3s); // about 2 s

  guardian.StopMonitoring();
  EXPECT_EQ(machine.state("SvcA"), ServiceState::Stopped);
  EXPECT_EQ(machine.state("SvcB"), ServiceState::Stopped);
  const std::vector<std::string> expected{
      kGuardian + " start",
      monitorText("starting monitoring thread for id: " + kGuidA),
      monitorText("starting monitoring thread for id: " + kGuidB),
      monitorText("stopping all monitored VESK services"),
      kGuardian + " stop",
  };
  std::vector<std::string> monitorLines;
  // Worker lines begin with the service name, here "Svc", and fall between the monitor's lines as
  // timing has it. Without them the remaining lines have one fixed order and can be compared as a
  // whole.
  for (const auto &text : guardianTexts())
    if (text.rfind("Svc", 0) != 0) monitorLines.push_back(text);
  EXPECT_EQ(monitorLines, expected);
  // SvcA has two starts, the first one and the restart after the kill; SvcB was left alone and has
  // one.
  EXPECT_EQ(count(EventType::Information, workerText("SvcA started")), 2u);
  EXPECT_EQ(count(EventType::Information, workerText("SvcB started")), 1u);
  // One after the other, both before the guardian's stop line.
  const auto texts = guardianTexts();
  // Gives the position of the first matching text, or the list's size when it is absent. A missing
  // "SvcB stopped" therefore fails the last comparison below, because the size is not less than
  // the position of the stop line.
  const auto at = [&](const std::string &t) {
    return std::find(texts.begin(), texts.end(), t) - texts.begin();
  };
  EXPECT_LT(at(monitorText("stopping all monitored VESK services")), at(workerText("SvcA stopped")));
  EXPECT_LT(at(workerText("SvcA stopped")), at(workerText("SvcB stopped")));
  EXPECT_LT(at(workerText("SvcB stopped")), at(kGuardian + " stop"));
}

TEST_F(MonitorTest, EntriesSwitchedOffOrRemovedAreStoppedAndOnlyStateOneIsMonitored) {
  machine.install("Off");
  machine.install("Stubborn", {"--ignore-term"});
  machine.install("Removed");
  machine.install("Three");
  machine.monitor("Off", kGuidA, 1);
  machine.monitor("Stubborn", kGuidB, 1, 1); // kill when the stop fails
  machine.monitor("Removed", kGuidC, 1);
  // State 3 has bit 0 set just as state 1 has, so this entry shows that the monitor compares the
  // whole value and does not test the bit.
  machine.monitor("Three", kGuidD, 3);
  guardian.StartMonitoring();
  for (const char *name : {"Off", "Stubborn", "Removed"})
    ASSERT_TRUE(machine.waitRunning(name, 5s)) << name;
  // Taken while the service still runs, because the later check is on the process itself and not
  // on what the service database reports.
  const pid_t stubborn = machine.pid("Stubborn");

  // An entry can leave monitoring in two ways, by a state other than 1 or by disappearing from the
  // list; both must end with the service stopped.
  machine.setState(kGuidA, 0);
  machine.setState(kGuidB, 0);
  vesk::config::TVESK_Services_ServiceHelper::UnregisterFromServicesGuardian(kGuidC);
  for (const char *name : {"Off", "Stubborn", "Removed"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(machine.waitStopped(name));
    EXPECT_TRUE(waitLogged(EventType::Information, workerText(std::string(name) + " stopped")));
  }
  EXPECT_FALSE(ProcessExists(stubborn)); // it took no notice of the stop: killed
  // A worker may still be listed for a moment after its service has stopped, hence the polling.
  EXPECT_TRUE(waitUntil([&] { return guardian.MonitoringThread()->WorkerGUIDs().empty(); }, 5s));
  // Checked last, when the monitor has already acted on changes to the list; right after the
  // start, a stopped service would prove little.
  EXPECT_EQ(machine.state("Three"), ServiceState::Stopped);
  EXPECT_EQ(count(EventType::Information, monitorText("starting monitoring thread for id: " + kGuidD)), 0u);
}

TEST_F(MonitorTest, AMissingServiceIsReportedOncePerSecond) {
  machine.monitor("NotInstalled", kGuidA, 1);
  guardian.StartMonitoring();
  // The text names the service and the failure, then the exception's class, then its message, each
  // on its own line.
  const std::string error = "NotInstalled starting failed with and Exception\r\nEVESKServiceException\r\n"
                            "NotInstalled not available";
  ASSERT_TRUE(waitLogged(EventType::Error, error, 3s));
  std::this_thread::sleep_for(3500ms); // about four more
  const size_t n = count(EventType::Error, error);
  // One entry is already there when the pause begins. At one a second, three more fit into 3.5 s,
  // at 1, 2 and 3 s, which makes four; the bounds allow one either way for timing.
  EXPECT_GE(n, 3u);
  EXPECT_LE(n, 5u);
}

TEST_F(MonitorTest, ADamagedEntryKeepsItsWorkerAndTheOthersGoOn) {
  machine.install("Kept");
  machine.install("Later");
  machine.monitor("Kept", kGuidA, 1);
  guardian.StartMonitoring();
  ASSERT_TRUE(machine.waitRunning("Kept", 5s));
  const pid_t kept = machine.pid("Kept");

  KeyStore store(Hive::Machine);
  // State is normally a number; text in its place makes the entry unreadable without removing it.
  // That must not count as switched off.
  store.WriteString(std::string(vesk::config::MonitoredServicesKey) + "\\" + kGuidA, "State", "eins");
  machine.monitor("Later", kGuidB, 1);
  // The start of the new service proves that the monitor has read the list again since the damage,
  // so the unchanged process id below is not just the result of looking too early.
  ASSERT_TRUE(machine.waitRunning("Later", 5s));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(machine.pid("Kept"), kept);
  const auto workers = guardian.MonitoringThread()->WorkerGUIDs();
  EXPECT_EQ(workers.size(), 2u);
  EXPECT_EQ(count(EventType::Information, workerText("Kept stopped")), 0u);
}

// A copy of the test service whose version record says `version` (as long as the built one).
void writeVersionedCopy(const fs::path &target, const std::string &version) {
  vesk::test::writeVersionedCopy(vesk::test::testServiceProgram(), target, version);
}

std::vector<std::string> markerVersions(const fs::path &marker) {
  std::vector<std::string> versions;
  std::ifstream in(marker);
  // Each start of the test service appends its version and process id. The id is read only to step
  // over it, and a version with no id after it is not counted. A file that does not exist yet
  // gives an empty list, which lets callers poll.
  for (std::string version, pid; in >> version >> pid;)
    versions.push_back(version);
  return versions;
}

TEST_F(MonitorTest, AnUpdateIsAppliedBeforeTheRestartOnlyWhenItIsATrustedRegularFile) {
  struct Case {
    std::string name;
    std::function<void(const fs::path &upd)> place;
    std::string versionAfterRestart;
    std::string warning; // part of the warning, empty for none
  };
  const std::vector<Case> cases{
      {"Trusted", [](const fs::path &upd) { writeVersionedCopy(upd, "1.0.0.9"); }, "1.0.0.9", ""},
      {"GroupWritable",
       [](const fs::path &upd) {
         // Mode 0775 gives write access to the group but not to others, so the group bit alone
         // must be enough for a refusal.
         writeVersionedCopy(upd, "1.0.0.9");
         ::chmod(upd.c_str(), 0775);
       },
       "1.0.0.0", "must not be writable by group or others"},
      // A FIFO blocked the worker for good: its service was never started again.
      {"Fifo", [](const fs::path &upd) { ASSERT_EQ(::mkfifo(upd.c_str(), 0600), 0); }, "1.0.0.0",
       "it is no regular file"},
  };
  // Matched to the cases by index; a further case needs a further GUID here.
  const std::string guids[] = {kGuidA, kGuidB, kGuidC};
  for (size_t i = 0; i < cases.size(); ++i) {
    const fs::path folder = machine.root / cases[i].name;
    // The mode is set explicitly so that the umask of the test run has no say in the folder's
    // permissions.
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    writeVersionedCopy(folder / "svc", "1.0.0.0");
    // Each service runs from its own copy in its own folder, so an update placed for one case
    // cannot reach another.
    machine.install(cases[i].name, {"--marker", (folder / "marker").string()}, folder / "svc");
    machine.monitor(cases[i].name, guids[i], 1);
  }
  guardian.StartMonitoring();
  std::vector<pid_t> before;
  for (const auto &c : cases) {
    ASSERT_TRUE(machine.waitRunning(c.name, 5s)) << c.name;
    before.push_back(machine.pid(c.name));
    c.place(machine.root / c.name / "svc.upd");
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.name);
    machine.kill(c.name);
    ASSERT_TRUE(machine.waitRestarted(c.name, before[i], 5s));
    const fs::path marker = machine.root / c.name / "marker";
    // The new process can be visible before it has written its marker line, so the second line is
    // awaited separately.
    ASSERT_TRUE(waitUntil([&] { return markerVersions(marker).size() == 2; }, 5s));
    EXPECT_EQ(markerVersions(marker), (std::vector<std::string>{"1.0.0.0", c.versionAfterRestart}));
    bool warned = false;
    // An empty text is found in every string, so for the case without a warning, one about svc.upd
    // from this service is enough to set the flag and fail the check.
    for (const auto &e : log->Entries())
      warned = warned ||
               (e.source == c.name && e.type == EventType::Warning &&
                e.text.find(c.warning) != std::string::npos && e.text.find("svc.upd") != std::string::npos);
    EXPECT_EQ(warned, !c.warning.empty());
  }
}

TEST_F(MonitorTest, AServiceSwitchedOffWhileItIsStillStartingIsStoppedInTheEnd) {
  machine.install("Late", {"--late", "2500"});
  machine.monitor("Late", kGuidA, 1);
  guardian.StartMonitoring();
  // "Late started" is logged while the service is still start pending, because it reports running
  // only after 2500 ms. The entry has to be switched off within that time.
  ASSERT_TRUE(waitLogged(EventType::Information, workerText("Late started"), 5s));
  ASSERT_EQ(machine.state("Late"), ServiceState::StartPending);
  machine.setState(kGuidA, 0);
  // Left running before: a start-pending service got no stop request.
  EXPECT_TRUE(machine.waitStopped("Late", 20s));
  EXPECT_TRUE(waitLogged(EventType::Information, workerText("Late stopped"), 5s));
}

TEST_F(MonitorTest, AStopWaitsForTheStartAttemptUnderWayAndStopsWhatItStarted) {
  // A large update keeps the start attempt busy copying while the entry is switched off.
  const fs::path folder = machine.root / "Copying";
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  writeVersionedCopy(folder / "svc", "1.0.0.0");
  machine.install("Copying", {}, folder / "svc");
  machine.monitor("Copying", kGuidA, 1);
  guardian.StartMonitoring();
  ASSERT_TRUE(machine.waitRunning("Copying", 5s));
  writeVersionedCopy(folder / "svc.upd", "1.0.0.9");
  // Grows the file to 256 * 2^20 = 268435456 bytes by adding zeros at the end; the version record
  // in the front part is kept.
  fs::resize_file(folder / "svc.upd", 256u << 20);

  machine.kill("Copying");
  // A file ending in ".new" in the service's folder is the sign that the update is being copied.
  const auto copying = [&] {
    for (const auto &e : fs::directory_iterator(folder))
      if (e.path().extension() == ".new") return true;
    return false;
  };
  ASSERT_TRUE(waitUntil(copying, 5s));
  machine.setState(kGuidA, 0);
  // The worker leaves the list only after its start attempt and the stop are through, so the limit
  // must cover the whole copy.
  ASSERT_TRUE(waitUntil([&] { return guardian.MonitoringThread()->WorkerGUIDs().empty(); }, 30s));
  // Before, the stop found nothing to stop and the attempt then started the service.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(machine.state("Copying"), ServiceState::Stopped);
  // The kill adds no such line; the single one belongs to the stop of the process that the
  // interrupted attempt started.
  EXPECT_EQ(count(EventType::Information, workerText("Copying stopped")), 1u);
}

} // namespace
