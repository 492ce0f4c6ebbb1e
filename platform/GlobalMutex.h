#pragma once
// GlobalMutex: a named mutex for the whole machine, standing in for a named kernel mutex. It is an
// flock on "<lock folder>/<name>.lock"; the kernel drops it when the holding process ends. As a kernel
// mutex, ownership belongs to a thread and counts: the owning thread may acquire again (also through
// another GlobalMutex object of the same name) and must release as often. Other threads of the same
// process are excluded by the process's own bookkeeping, other processes by the flock.
//
// A wait reports Abandoned (and owns the mutex) when the previous owner ended without releasing it:
// its process died, or its thread ended while owning it.
//
// Lock folder: $VESK_LOCK_DIR, else /run/vesk/locks, else (when /run cannot be written)
// /tmp/vesk-locks-<uid>; created 0700 on first use. A folder that is not ours (another owner, writable
// by group or others) is refused. Names map to file names one to one ('%'-escaped, no path can escape).
//
// Raises EGlobalMutexError when the lock folder or file cannot be made or opened, for an empty name,
// and on Release by a thread that does not own the mutex. Objects may be shared between threads;
// ownership is per thread. Destroying an object releases what the destroying thread acquired through it.
// A process made by fork starts with no ownership and never keeps its parent's locks open.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace vesk::platform {

class EGlobalMutexError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

enum class WaitResult { Acquired, Abandoned, Timeout };

class GlobalMutex {
public:
  explicit GlobalMutex(std::string_view name);
  ~GlobalMutex();
  GlobalMutex(const GlobalMutex &) = delete;
  GlobalMutex &operator=(const GlobalMutex &) = delete;

  // Waits at most timeout (negative: without limit).
  WaitResult Acquire(std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));
  // Acquire without waiting; true when owned afterwards (also when abandoned).
  bool TryAcquire();
  // Releases once. Requires: the calling thread owns the mutex.
  void Release();
  bool OwnedByCurrentThread() const;

  const std::string &Name() const { return name_; }
  std::filesystem::path LockFile() const;

  // The lock folder, created on first use (see above).
  static std::filesystem::path LockFolder();
  // The lock file's name for a mutex name: letters, digits, '-' and '_' stay, '.' stays except at
  // the start, every other byte becomes %XX; long names are cut and get a hash of the whole name.
  static std::string FileNameFor(std::string_view name);

  struct Shared; // per-name state of this process

private:
  void noteAcquired();

  std::string name_;
  std::shared_ptr<Shared> shared_;
  std::mutex countsMutex_;
  std::map<std::thread::id, int> counts_; // acquisitions through this object, per thread
};

// Owns the named mutex for its life: acquires it on construction (waiting without limit, an abandoned
// mutex counts as acquired) and releases it once on destruction, also when the scope is left by an
// exception. Raises EGlobalMutexError from the constructor as GlobalMutex does. The destroying thread
// must be the constructing one.
class GlobalMutexLock {
public:
  explicit GlobalMutexLock(std::string_view name) : mutex_(name) { mutex_.Acquire(); }
  ~GlobalMutexLock() {
    try {
      mutex_.Release();
    } catch (const EGlobalMutexError &) {
      // Destroying the mutex below drops what this thread still holds through it.
    }
  }
  GlobalMutexLock(const GlobalMutexLock &) = delete;
  GlobalMutexLock &operator=(const GlobalMutexLock &) = delete;

private:
  GlobalMutex mutex_;
};

} // namespace vesk::platform
