#pragma once
// Identity of a running process that survives pid reuse. A process is named by its pid together with
// its start time (field 22 of /proc/<pid>/stat, clock ticks since boot): a later process that gets
// the same pid has a later start time. TProcessHandle holds a pidfd, so signals sent through it reach
// the process it was opened on or nobody, never a successor with the same pid.
//
// Move-only RAII type; one handle is used by one thread at a time. Nothing here raises.

#include <cstdint>
#include <optional>
#include <sys/types.h>

namespace vesk::platform {

// The start time of a live process, 0 when there is no such process or it has already exited
// (a zombie counts as exited).
uint64_t ProcessStartTime(pid_t pid);

// A live process with that id exists; 0 and negative ids never do.
bool ProcessExists(pid_t pid);

class TProcessHandle {
public:
  // Opens the live process pid. With expectedStartTime other than 0 the handle is only made when the
  // process that holds pid now is the one that started then; otherwise nothing is returned.
  static std::optional<TProcessHandle> Open(pid_t pid, uint64_t expectedStartTime = 0);

  TProcessHandle(TProcessHandle &&other) noexcept;
  TProcessHandle &operator=(TProcessHandle &&other) noexcept;
  TProcessHandle(const TProcessHandle &) = delete;
  TProcessHandle &operator=(const TProcessHandle &) = delete;
  ~TProcessHandle();

  pid_t Pid() const { return pid_; }
  uint64_t StartTime() const { return startTime_; }
  // The process has not exited yet.
  bool Running() const;
  // Sends sig to this process; false when it has exited or the signal was refused.
  bool Signal(int sig) const;
  // Waits up to timeoutMs (negative: without limit) for the exit; true when it has exited.
  bool WaitForExit(int timeoutMs) const;

private:
  TProcessHandle(pid_t pid, uint64_t startTime, int pidfd)
      : pid_(pid), startTime_(startTime), pidfd_(pidfd) {}
  pid_t pid_ = 0;
  uint64_t startTime_ = 0;
  int pidfd_ = -1; // -1 on kernels without pidfds: identity is then re-checked by start time
};

} // namespace vesk::platform
