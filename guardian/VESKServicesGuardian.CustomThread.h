#pragma once
// TVESK_ServicesGuardian_CustomThread: the interval loop of the guardian's threads. Execute calls
// StateChanged(true) once, then InternalExecute, pausing until ExecuteInterval milliseconds have
// passed since the call began, until the thread is terminated.
//
// Terminate is the stop of this thread kind: it marks the thread as terminating, runs BeforeTerminate
// on the calling thread (where the guardian stops a service), and only then marks it terminated, so
// the stop work is done when Terminate returns. A second call does nothing. Terminate does not join:
// the owner joins (WaitFor, Free) after it. While terminating but not yet terminated the loop waits
// and calls InternalExecute no more.
//
// Pauses wait on a condition that Terminate signals, so a terminated thread ends at once.
// Terminate, Terminating and Terminated may be used from any thread.

#include "guardian/VESK_Services.Threads.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace vesk::guardian {

class TVESK_ServicesGuardian_CustomThread : public TVESK_Service_Thread {
public:
  using TVESK_Service_Thread::TVESK_Service_Thread;
  ~TVESK_ServicesGuardian_CustomThread() override;

  void Terminate();
  bool Terminating() const { return FTerminating.load(); }

protected:
  // Called with true when the work begins and with false from BeforeTerminate.
  virtual void StateChanged(bool aActive) = 0;
  virtual void BeforeTerminate() { StateChanged(false); }
  virtual void InternalExecute() = 0;
  virtual unsigned ExecuteInterval() const { return 0; }
  virtual bool CanExecute() const { return !Terminated(); }

  // Waits aMilliseconds or until the thread is terminated; true when it is.
  bool SleepFor(unsigned aMilliseconds);
  // Marks the thread terminated without BeforeTerminate, wakes it and joins it: for destructors of
  // derived classes whose members the thread uses (they are gone before this base's destructor runs).
  void StopAndJoin();

  void Execute() final;

private:
  void markTerminated();

  std::atomic<bool> FTerminating{false};
  std::mutex FSleepLock;
  std::condition_variable FWake;
};

} // namespace vesk::guardian
