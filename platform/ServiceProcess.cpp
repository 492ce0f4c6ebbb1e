#include "platform/ServiceProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace vesk::platform {

namespace {

std::string readStat(pid_t pid) {
  const std::string file = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text(1024, '\0');
  size_t used = 0;
  for (;;) {
    const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<size_t>(n);
    if (used == text.size()) text.resize(text.size() * 2);
  }
  ::close(fd);
  text.resize(used);
  return text;
}

int pidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

int pidfdSendSignal(int pidfd, int sig) {
#ifdef SYS_pidfd_send_signal
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
#else
  (void)pidfd;
  (void)sig;
  errno = ENOSYS;
  return -1;
#endif
}

} // namespace

uint64_t ProcessStartTime(pid_t pid) {
  if (pid <= 0) return 0;
  const std::string stat = readStat(pid);
  // The command name (field 2) may hold blanks and parentheses; the fields after it start past the
  // last ')'.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  fields >> state;
  if (state.empty() || state == "Z" || state == "X" || state == "x") return 0;
  std::string skip;
  for (int field = 4; field < 22; ++field)
    fields >> skip; // fields 4 to 21
  uint64_t startTime = 0;
  fields >> startTime;
  return fields ? startTime : 0;
}

bool ProcessExists(pid_t pid) {
  return ProcessStartTime(pid) != 0;
}

std::optional<TProcessHandle> TProcessHandle::Open(pid_t pid, uint64_t expectedStartTime) {
  if (pid <= 0) return std::nullopt;
  const int pidfd = pidfdOpen(pid);
  if (pidfd < 0 && errno != ENOSYS) return std::nullopt;
  if (pidfd >= 0) ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  // Read after opening: when the process that holds pid now is the expected one, it held pid since
  // before the open, so the pidfd refers to it.
  const uint64_t startTime = ProcessStartTime(pid);
  if (startTime == 0 || (expectedStartTime != 0 && startTime != expectedStartTime)) {
    if (pidfd >= 0) ::close(pidfd);
    return std::nullopt;
  }
  return TProcessHandle(pid, startTime, pidfd);
}

TProcessHandle::TProcessHandle(TProcessHandle &&other) noexcept
    : pid_(other.pid_), startTime_(other.startTime_), pidfd_(other.pidfd_) {
  other.pidfd_ = -1;
  other.pid_ = 0;
}

TProcessHandle &TProcessHandle::operator=(TProcessHandle &&other) noexcept {
  if (this != &other) {
    if (pidfd_ >= 0) ::close(pidfd_);
    pid_ = other.pid_;
    startTime_ = other.startTime_;
    pidfd_ = other.pidfd_;
    other.pidfd_ = -1;
    other.pid_ = 0;
  }
  return *this;
}

TProcessHandle::~TProcessHandle() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

bool TProcessHandle::Running() const {
  if (pid_ <= 0) return false;
  if (pidfd_ >= 0) {
    pollfd p{pidfd_, POLLIN, 0};
    // A pidfd turns readable when its process exits (also while it is an unreaped zombie).
    return ::poll(&p, 1, 0) == 0;
  }
  return ProcessStartTime(pid_) == startTime_;
}

bool TProcessHandle::Signal(int sig) const {
  if (pid_ <= 0) return false;
  if (pidfd_ >= 0) return pidfdSendSignal(pidfd_, sig) == 0;
  // Without pidfds the window between this check and kill() is the best that can be had.
  if (ProcessStartTime(pid_) != startTime_) return false;
  return ::kill(pid_, sig) == 0;
}

bool TProcessHandle::WaitForExit(int timeoutMs) const {
  if (pid_ <= 0) return true;
  if (pidfd_ >= 0) {
    pollfd p{pidfd_, POLLIN, 0};
    int rc;
    do {
      rc = ::poll(&p, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    return rc != 0;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Running()) {
    if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

} // namespace vesk::platform
