// The guardian's thread bases: the event-log operations and the interval loop's Terminate.
#include "config/VESK_Services.Tools.h"
#include "guardian/VESKServicesGuardian.CustomThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace vesk::guardian;
using namespace vesk::platform;
using namespace std::chrono_literals;

namespace {

// Tests the thread base class through a small subclass whose single work step is a minute-long
// pause. Terminate has to run the stop work on the calling thread, wake the pause and leave the
// thread ready to be joined. The event-log operations are checked on threads that are never
// started, with and without a service module.
class Module : public TServiceModule {
public:
  Module() : TServiceModule("Wächter", "Wächter") {}
};

// Works in one long pause; records on which thread the stop work ran.
class Sleeper : public TVESK_ServicesGuardian_CustomThread {
public:
  explicit Sleeper(TServiceModule *module) : TVESK_ServicesGuardian_CustomThread(module, "TSleeper") {}
  // Joined here and not left to the base destructor, because the running thread calls this class's
  // overrides and uses its members.
  ~Sleeper() override { StopAndJoin(); }
  // Atomic because the worker thread writes while the test polls.
  std::atomic<int> executed{0}, stopped{0};
  std::atomic<bool> activeSeen{false};
  std::thread::id stopThread;

protected:
  // Stays true once set, so the test can still see after the end that the thread had been active.
  void StateChanged(bool active) override { activeSeen = activeSeen || active; }
  void BeforeTerminate() override {
    stopThread = std::this_thread::get_id();
    ++stopped;
    std::this_thread::sleep_for(200ms); // the stop work is done before Terminate returns
    TVESK_ServicesGuardian_CustomThread::BeforeTerminate();
  }
  void InternalExecute() override {
    ++executed;
    SleepFor(60000);
  }
  unsigned ExecuteInterval() const override { return 60000; }
};

TEST(GuardianThreads, EventEntriesHaveThreeLinesAndCutLongDetails) {
  auto log = std::make_shared<CaptureEventLog>();
  ScopedEventLog scoped(log);
  Module module;
  // Without a module an entry is dropped without an error, which is why "lost" is missing from the
  // expected list.
  Sleeper withModule(&module), without(nullptr);
  withModule.EventLog_Success("Name", "Msg", "Details");
  // Details are limited to 1000 characters: 1200 become 997 plus "...", while exactly 1000 stay
  // uncut.
  withModule.EventLog_Warning("Name", "", std::string(1200, 'x'));
  withModule.EventLog_Error("Name", "Msg", std::string(1000, 'y'));
  without.EventLog_Error("Name", "Msg", "lost");
  const std::vector<CaptureEventLog::Entry> expected{
      {"Wächter", EventType::Information, "Name\r\nMsg\r\nDetails"},
      {"Wächter", EventType::Warning, "Name\r\n\r\n" + std::string(997, 'x') + "..."},
      {"Wächter", EventType::Error, "Name\r\nMsg\r\n" + std::string(1000, 'y')},
  };
  EXPECT_EQ(log->Entries(), expected);
  EXPECT_EQ(ExceptionClassName(vesk::config::EVESKServiceException("x")), "EVESKServiceException");
}

TEST(GuardianThreads, TerminateRunsTheStopWorkOnTheCallerAndEndsAPauseAtOnce) {
  Sleeper thread(nullptr);
  thread.Start();
  // Waits up to 500 * 10 ms = 5 s for the work step, so that Terminate meets the thread in its
  // pause and not before its start.
  ASSERT_TRUE([&] {
    for (int i = 0; i < 500 && thread.executed == 0; ++i)
      std::this_thread::sleep_for(10ms);
    return thread.executed == 1;
  }());
  const auto begin = std::chrono::steady_clock::now();
  thread.Terminate();
  EXPECT_EQ(thread.stopped, 1);
  EXPECT_EQ(thread.stopThread, std::this_thread::get_id());
  EXPECT_TRUE(thread.Terminating());
  EXPECT_TRUE(thread.Terminated());
  thread.WaitFor();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s); // not the minute of its pause
  EXPECT_TRUE(thread.Finished());
  EXPECT_TRUE(thread.activeSeen);
  // A second call must not repeat the stop work.
  thread.Terminate();
  EXPECT_EQ(thread.stopped, 1);
  EXPECT_EQ(thread.executed, 1);
}

} // namespace
