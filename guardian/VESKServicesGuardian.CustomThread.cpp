/*
 * Runs a thread's work at intervals and ends it in two stages. Terminate lets BeforeTerminate
 * finish before the loop is released, whereas StopAndJoin skips that step and waits for the
 * thread.
 */
#include "guardian/VESKServicesGuardian.CustomThread.h"

#include <chrono>

namespace vesk::guardian {

TVESK_ServicesGuardian_CustomThread::~TVESK_ServicesGuardian_CustomThread() {
  StopAndJoin();
}

void TVESK_ServicesGuardian_CustomThread::Terminate() {
  // The exchange lets one caller through. A second one returns at once, even while the first is
  // still inside BeforeTerminate.
  if (FTerminating.exchange(true)) return;
  BeforeTerminate();
  markTerminated();
}

void TVESK_ServicesGuardian_CustomThread::markTerminated() {
  {
    // Under the lock, so that a thread about to wait cannot miss the wake-up.
    std::lock_guard guard(FSleepLock);
    base::Tqv_Thread::Terminate();
  }
  FWake.notify_all();
}

void TVESK_ServicesGuardian_CustomThread::StopAndJoin() {
  markTerminated();
  WaitFor();
}

bool TVESK_ServicesGuardian_CustomThread::SleepFor(unsigned aMilliseconds) {
  std::unique_lock guard(FSleepLock);
  return FWake.wait_for(guard, std::chrono::milliseconds(aMilliseconds), [this] { return Terminated(); });
}

void TVESK_ServicesGuardian_CustomThread::Execute() {
  using Clock = std::chrono::steady_clock;
  if (!Terminated()) StateChanged(true);
  while (!Terminated()) {
    // Taken before the work, so the work counts towards the interval: of 5000 ms, 2000 ms of work
    // leave a pause of about 3000.
    const auto deadline = Clock::now() + std::chrono::milliseconds(ExecuteInterval());
    if (CanExecute()) InternalExecute();
    while (!Terminated() && (Terminating() || Clock::now() < deadline))
      SleepFor(500);
  }
}

} // namespace vesk::guardian
