#include "platform/GlobalMutex.h"

#include "platform/FileLock.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vesk::platform {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct GlobalMutex::Shared {
  fs::path file;
  pid_t pid = 0; // the process this state belongs to; a forked child makes its own
  std::mutex m;
  std::condition_variable cv;
  std::thread::id owner;  // set while a thread owns the mutex or is taking the flock for it
  int count = 0;          // ownership count of owner; 0 while the flock is being taken
  bool abandoned = false; // the last owner thread ended without releasing
  int fd = -1;            // open (and flocked) while this process owns the mutex
};

namespace {

std::string errnoText(int err) {
  return std::strerror(err);
}

// --- lock descriptors a forked child must not keep -----------------------------------------------
// A child made by fork shares the open file descriptions of its parent; were it to keep them, the
// parent's release would not drop the flock. The child closes them at once.

// Slots hold fd + 1, so that the zero of static initialisation means free.
std::array<std::atomic<int>, 256> heldFds{};

void closeHeldFdsInChild() {
  for (auto &slot : heldFds) {
    const int fd = slot.exchange(0) - 1;
    if (fd >= 0) ::close(fd);
  }
}

void registerFd(int fd) {
  static std::once_flag once;
  std::call_once(once, [] { ::pthread_atfork(nullptr, nullptr, &closeHeldFdsInChild); });
  for (auto &slot : heldFds) {
    int expected = 0;
    if (slot.compare_exchange_strong(expected, fd + 1)) return;
  }
}

void unregisterFd(int fd) {
  for (auto &slot : heldFds) {
    int expected = fd + 1;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

// --- per-thread ownership, so that a thread's end abandons what it still owns ----------------------

void abandon(GlobalMutex::Shared &s);

struct ThreadHoldings {
  std::vector<std::shared_ptr<GlobalMutex::Shared>> held;
  ~ThreadHoldings() {
    for (auto &s : held)
      abandon(*s);
  }
  void add(const std::shared_ptr<GlobalMutex::Shared> &s) { held.push_back(s); }
  void remove(const GlobalMutex::Shared *s) {
    for (auto it = held.begin(); it != held.end(); ++it)
      if (it->get() == s) {
        held.erase(it);
        return;
      }
  }
};
thread_local ThreadHoldings holdings;

// Drops the flock of the process; the pid in the file is cleared so the next owner sees a clean release.
void releaseFile(GlobalMutex::Shared &s, bool clean) {
  if (s.fd < 0) return;
  if (clean && ::ftruncate(s.fd, 0) != 0) {
    // the next owner will report Abandoned; the lock itself is still released below
  }
  unregisterFd(s.fd);
  ::close(s.fd);
  s.fd = -1;
}

void abandon(GlobalMutex::Shared &s) {
  if (s.pid != ::getpid()) return;
  std::lock_guard lock(s.m);
  if (s.owner != std::this_thread::get_id() || s.count == 0) return;
  s.count = 0;
  s.owner = {};
  s.abandoned = true;
  releaseFile(s, false); // the pid stays in the file: another process sees the mutex abandoned too
  s.cv.notify_one();
}

// --- the per-name registry of this process --------------------------------------------------------

std::shared_ptr<GlobalMutex::Shared> sharedFor(const fs::path &file) {
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<GlobalMutex::Shared>> registry;
  std::lock_guard lock(mutex);
  auto &slot = registry[file.string()];
  auto s = slot.lock();
  if (!s || s->pid != ::getpid()) {
    s = std::make_shared<GlobalMutex::Shared>();
    s->file = file;
    s->pid = ::getpid();
    slot = s;
  }
  return s;
}

// --- the lock folder -------------------------------------------------------------------------------

// Makes sure the folder is ours and private; a folder planted by another account must not be used.
void checkPrivate(const fs::path &folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0)
    throw EGlobalMutexError("Lock folder \"" + folder.string() + "\": " + errnoText(errno));
  if (!S_ISDIR(st.st_mode))
    throw EGlobalMutexError("Lock folder \"" + folder.string() + "\" is not a folder");
  if (st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)
    throw EGlobalMutexError("Lock folder \"" + folder.string() +
                            "\" is not private (it must belong to this account and be writable by it only)");
}

// Creates the folder 0700 (its parents 0755) when missing; returns errno, 0 on success.
int makeFolder(const fs::path &folder) {
  try {
    if (folder.has_parent_path()) CreateFolders(folder.parent_path(), 0755);
  } catch (const std::system_error &e) {
    return e.code().value();
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  return 0;
}

uint64_t fnv1a(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (const char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

bool plainChar(char c, bool first) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         (c == '.' && !first);
}

} // namespace

fs::path GlobalMutex::LockFolder() {
  if (const char *env = std::getenv("VESK_LOCK_DIR"); env != nullptr && *env != '\0') {
    const fs::path folder(env);
    if (const int err = makeFolder(folder); err != 0)
      throw EGlobalMutexError("Cannot create the lock folder \"" + folder.string() + "\": " + errnoText(err));
    checkPrivate(folder);
    return folder;
  }
  const fs::path run("/run/vesk/locks");
  if (makeFolder(run) == 0 && ::access(run.c_str(), W_OK | X_OK) == 0) {
    checkPrivate(run);
    return run;
  }
  const fs::path tmp = "/tmp/vesk-locks-" + std::to_string(::geteuid());
  if (::mkdir(tmp.c_str(), 0700) != 0 && errno != EEXIST)
    throw EGlobalMutexError("Cannot create the lock folder \"" + tmp.string() + "\": " + errnoText(errno));
  checkPrivate(tmp);
  return tmp;
}

std::string GlobalMutex::FileNameFor(std::string_view name) {
  static const char *hex = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (plainChar(c, i == 0)) {
      out += c;
    } else {
      out += '%';
      out += hex[static_cast<unsigned char>(c) >> 4];
      out += hex[static_cast<unsigned char>(c) & 15];
    }
    // NAME_MAX is 255: cut long names and keep them apart by a hash of the whole name
    if (out.size() > 180 && i + 1 < name.size()) {
      char tail[24];
      std::snprintf(tail, sizeof(tail), "~%016llx", static_cast<unsigned long long>(fnv1a(name)));
      out += tail;
      break;
    }
  }
  return out + ".lock";
}

GlobalMutex::GlobalMutex(std::string_view name) : name_(name) {
  if (name_.empty()) throw EGlobalMutexError("A global mutex needs a name");
  shared_ = sharedFor(LockFolder() / FileNameFor(name_));
}

GlobalMutex::~GlobalMutex() {
  // Give back what this thread acquired through this object: a lock nobody can release any more
  // would otherwise stay held until the thread ends.
  int mine = 0;
  {
    std::lock_guard lock(countsMutex_);
    const auto it = counts_.find(std::this_thread::get_id());
    if (it != counts_.end()) mine = it->second;
  }
  try {
    for (; mine > 0 && OwnedByCurrentThread(); --mine)
      Release();
  } catch (...) {
    // the process's state says the thread no longer owns it (its end abandoned it): nothing to give back
  }
}

fs::path GlobalMutex::LockFile() const {
  return shared_->file;
}

bool GlobalMutex::OwnedByCurrentThread() const {
  auto &s = *shared_;
  if (s.pid != ::getpid()) return false;
  std::lock_guard lock(s.m);
  return s.owner == std::this_thread::get_id() && s.count > 0;
}

namespace {

// Takes the flock of the file for this process; Timeout when the deadline passes first.
WaitResult lockFile(GlobalMutex::Shared &s, bool unlimited, Clock::time_point deadline) {
  const int fd = ::open(s.file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    throw EGlobalMutexError("Cannot open the lock file \"" + s.file.string() + "\": " + errnoText(errno));
  registerFd(fd);
  auto fail = [&](const std::string &what) {
    const int err = errno;
    unregisterFd(fd);
    ::close(fd);
    throw EGlobalMutexError(what + " \"" + s.file.string() + "\": " + errnoText(err));
  };
  auto pause = std::chrono::microseconds(500);
  for (;;) {
    if (::flock(fd, unlimited ? LOCK_EX : LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) fail("Cannot lock");
    const auto now = Clock::now();
    if (now >= deadline) {
      unregisterFd(fd);
      ::close(fd);
      return WaitResult::Timeout;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
  }
  // A holder that released cleanly left the file empty; the pid of one that died is still there.
  char previous[32];
  const ssize_t n = ::pread(fd, previous, sizeof(previous), 0);
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
    fail("Cannot write the lock file");
  s.fd = fd;
  return n > 0 ? WaitResult::Abandoned : WaitResult::Acquired;
}

} // namespace

WaitResult GlobalMutex::Acquire(std::chrono::milliseconds timeout) {
  if (shared_->pid != ::getpid()) shared_ = sharedFor(shared_->file);
  auto &s = *shared_;
  const bool unlimited = timeout.count() < 0;
  const auto deadline = unlimited ? Clock::time_point::max() : Clock::now() + timeout;
  const auto me = std::this_thread::get_id();

  std::unique_lock lock(s.m);
  if (s.owner == me && s.count > 0) {
    ++s.count;
    lock.unlock();
    noteAcquired();
    return WaitResult::Acquired;
  }
  auto isFree = [&] { return s.owner == std::thread::id(); };
  if (unlimited) {
    s.cv.wait(lock, isFree);
  } else if (!s.cv.wait_until(lock, deadline, isFree)) {
    return WaitResult::Timeout;
  }
  s.owner = me; // claimed inside the process; the flock is taken without holding s.m
  lock.unlock();

  WaitResult result;
  try {
    result = lockFile(s, unlimited, deadline);
  } catch (...) {
    lock.lock();
    s.owner = {};
    s.cv.notify_one();
    throw;
  }
  lock.lock();
  if (result == WaitResult::Timeout) {
    s.owner = {};
    s.cv.notify_one();
    return result;
  }
  s.count = 1;
  if (s.abandoned) result = WaitResult::Abandoned;
  s.abandoned = false;
  holdings.add(shared_);
  lock.unlock();
  noteAcquired();
  return result;
}

void GlobalMutex::noteAcquired() {
  std::lock_guard lock(countsMutex_);
  ++counts_[std::this_thread::get_id()];
}

bool GlobalMutex::TryAcquire() {
  return Acquire(std::chrono::milliseconds(0)) != WaitResult::Timeout;
}

void GlobalMutex::Release() {
  auto &s = *shared_;
  if (s.pid != ::getpid())
    throw EGlobalMutexError("Global mutex \"" + name_ + "\" is not owned by this thread");
  std::lock_guard lock(s.m);
  if (s.owner != std::this_thread::get_id() || s.count == 0)
    throw EGlobalMutexError("Global mutex \"" + name_ + "\" is not owned by this thread");
  {
    std::lock_guard counts(countsMutex_);
    const auto it = counts_.find(s.owner);
    if (it != counts_.end() && --it->second == 0) counts_.erase(it);
  }
  if (--s.count > 0) return;
  releaseFile(s, true);
  s.owner = {};
  holdings.remove(&s);
  s.cv.notify_one();
}

} // namespace vesk::platform
