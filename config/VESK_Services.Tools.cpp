/*
 * Controls services through the platform's service manager, installs updates of their executables,
 * reads mode switches and holds a process-wide lock. Start, stop, process-id and update calls go
 * through openService, which raises for a foreign machine or a missing service; later status
 * errors are mostly absorbed and end a wait early. An update runs in a fixed order: open the file,
 * check it, compare versions, copy it, rename it over the executable. The sleep procedure and the
 * client lock are shared by all threads and each has its own mutex.
 */
#include "config/VESK_Services.Tools.h"
#include "platform/FileDescriptor.h"

#include "base/ElfVersionRecord.h"
#include "base/qv_Password_Tools.h"
#include "base/qv_VersionInfo.h"
#include "config/VESK_Services.Helpers.StringHelper.h"
#include "platform/EventLog.h"
#include "platform/ServiceManager.h"
#include "platform/TextEncoding.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace vesk::config {

namespace fs = std::filesystem;
using platform::ServiceState;

namespace {

// Guards gSleepProc, which one thread may replace while another waits in ServiceStop.
std::mutex gSleepLock;
TVESK_Services_Tools::TSleepProc gSleepProc;

void sleepMs(unsigned ms) {
  // Copied under the lock and called after its release: a long sleep then does not block
  // SetSleepProc, and a procedure that calls SetSleepProc itself does not deadlock.
  TVESK_Services_Tools::TSleepProc proc;
  {
    std::lock_guard guard(gSleepLock);
    proc = gSleepProc;
  }
  if (proc)
    proc(ms);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool isLocalMachine(const std::string &aMachine) {
  std::string name = aMachine;
  // Leading backslashes go first, so \\HOST is compared as HOST, and a name of backslashes alone
  // counts as empty and thus local.
  while (!name.empty() && name.front() == '\\')
    name.erase(0, 1);
  if (name.empty() || name == "." || name == "127.0.0.1" || platform::SameTextAscii(name, "localhost"))
    return true;
  // Zero-filled and passed one byte short, so the name stays terminated even if gethostname cuts
  // it off.
  char host[256] = {};
  return ::gethostname(host, sizeof host - 1) == 0 && platform::SameTextAscii(name, host);
}

// The service manager of aMachine with the service aServiceName in it; raises EVESKServiceException
// ("ServiceManager not available", "<name> not available") when the machine is another one or the
// service is not installed.
platform::TServiceManager openService(const std::string &aServiceName, const std::string &aMachine) {
  if (!isLocalMachine(aMachine)) EVESKServiceException::RaiseIt("ServiceManager not available");
  platform::TServiceManager manager;
  bool exists = false;
  try {
    // An error here leaves exists false, so a service that cannot be looked up is reported just
    // like one that is not installed.
    exists = manager.Exists(aServiceName);
  } catch (const platform::EServiceError &) {
  }
  if (!exists) EVESKServiceException::RaiseIt(aServiceName + " not available");
  return manager;
}

// An empty result means the status could not be read. The loops of ServiceStop end on it, while
// ServiceStart goes on and tries to start the service.
std::optional<ServiceState> queryState(const platform::TServiceManager &manager, const std::string &name) {
  try {
    return manager.QueryStatus(name).State;
  } catch (const platform::EServiceError &) {
    return std::nullopt;
  }
}

// Root or the owner of the executable, and nobody else may write.
bool trustedOwnerAndMode(const struct stat &st, uid_t serviceOwner) {
  // Mode 0755 passes; 0775 fails on the group's write bit and 0757 on that of others.
  return (st.st_uid == 0 || st.st_uid == serviceOwner) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

constexpr const char *kUntrustedUpdate =
    "it and its folder must belong to root or to the owner of the service's executable and must not be "
    "writable by group or others";

// Reads by descriptor, not by path, so the version belongs to the very file that was checked. A
// missing section or a missing FileVersion entry gives an empty string; with several entries the
// first one counts.
std::string fileVersionOf(int fd) {
  const auto record = base::ReadElfSection(fd, base::kVersionRecordSection);
  if (!record) return {};
  for (const auto &[key, value] : base::ParseVersionRecord(*record))
    if (platform::SameTextAscii(key, "FileVersion")) return value;
  return {};
}

// The update is newer by file version, or by modification time at equal versions. Unreadable
// versions count as not newer: the next check tries again.
bool updateIsNewer(const fs::path &exe, const struct stat &exeStat, int updFd, const struct stat &updStat) {
  try {
    const auto installed = base::NewFileVersion(base::TVersionInfo(exe).FileVersion());
    const auto update = base::NewFileVersion(fileVersionOf(updFd));
    switch (update->Compare(*installed)) {
    case 0:
      return true; // the installed version is the lower one
    // The update has the lower version, so a later modification time does not help it.
    case 2:
      return false;
    default:
      break;
    }
  } catch (const std::exception &) {
    return false;
  }
  // Seconds are compared first and nanoseconds only when those are equal: (100, 5) is before (100,
  // 9). Equal times give false, so an update that was already installed is not installed again.
  const auto time = [](const struct stat &st) { return std::pair(st.st_mtim.tv_sec, st.st_mtim.tv_nsec); };
  return time(exeStat) < time(updStat);
}

// Copies from the current offset of from to its end. Interrupted calls are repeated, and a short
// write continues with the rest of the block: if 65536 bytes were read and 4096 written, the next
// write starts at byte 4096. A write of 0 bytes counts as failure, as the loop could otherwise run
// for ever.
bool copyAll(int from, int to) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
  }
}

// Replaces exe by a complete copy of the open update file: written beside it under a temporary name
// with the executable's mode, owner and the update's times, then renamed over it.
bool replaceExecutable(const fs::path &exe, const struct stat &exeStat, int updFd,
                       const struct stat &updStat) {
  std::random_device rd;
  // The temporary file lies in the executable's own folder because rename works only within one
  // file system. The random number keeps names of parallel or aborted runs apart.
  const fs::path temp =
      exe.parent_path() / ("." + exe.filename().string() + "." + std::to_string(rd()) + ".new");
  // O_EXCL refuses a name that already exists, and mode 0700 keeps the unfinished copy private
  // until the final mode is set.
  platform::FileDescriptor out(
      ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  // Nothing is unlinked here: after a failed open, a file of that name would not be ours.
  if (out.get() < 0) return false;
  bool ok = copyAll(updFd, out.get());
  // Only root can normally give a file to another owner, so a failure is tolerated for other users
  // and counts only for root. This comes before fchmod because a change of owner can clear the
  // set-user-ID and set-group-ID bits.
  if (ok && ::fchown(out.get(), exeStat.st_uid, exeStat.st_gid) != 0 && ::geteuid() == 0) ok = false;
  ok = ok && ::fchmod(out.get(), exeStat.st_mode & 07777) == 0;
  const struct timespec times[2] = {updStat.st_atim, updStat.st_mtim};
  ok = ok && ::futimens(out.get(), times) == 0; // so that both files compare equal afterwards
  // The content must reach the disk before the rename; otherwise a crash could leave the
  // executable's name on an incomplete file.
  ok = ok && ::fsync(out.get()) == 0;
  // The close stands left of the && so that it runs even after an earlier failure. release() gives
  // up ownership first, which keeps the destructor from closing the descriptor again.
  ok = ::close(out.release()) == 0 && ok;
  // The rename swaps the directory entry in one step; a process still running the old executable
  // keeps its old file.
  ok = ok && ::rename(temp.c_str(), exe.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  platform::SyncFolder(exe.parent_path());
  return true;
}

// A lock that one thread may nest; a release by a thread that does not hold it does nothing, as a
// kernel mutex refuses it.
class ClientLock {
public:
  void Lock() {
    std::unique_lock guard(mutex_);
    const auto self = std::this_thread::get_id();
    // The owner passes at once and only raises the depth. After two Lock calls one Unlock leaves
    // depth 1, and other threads go on waiting.
    freed_.wait(guard, [&] { return depth_ == 0 || owner_ == self; });
    owner_ = self;
    ++depth_;
  }
  void Unlock() {
    std::lock_guard guard(mutex_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) return;
    // One wake-up is enough: only one waiter can take the free lock, and its own last Unlock wakes
    // the next.
    if (--depth_ == 0) freed_.notify_one();
  }

private:
  std::mutex mutex_;
  std::condition_variable freed_;
  std::thread::id owner_;
  int depth_ = 0;
};

ClientLock gClientLock;
const platform::TGUID gLockGuid = platform::TGUID::Create();

} // namespace

// ---- switches ----------------------------------------------------------------------------------

std::vector<std::string> TVESK_Services_Tools::CommandLineParams() {
  std::vector<std::string> params;
  std::string all;
  try {
    all = platform::ReadWholeFile("/proc/self/cmdline");
  } catch (const platform::EStreamError &) {
    return params;
  }
  // Arguments are separated by NUL bytes. An empty argument between two of them is kept as an
  // empty string, while the NUL that ends the last argument begins no further one.
  size_t start = 0;
  while (start < all.size()) {
    const size_t end = all.find('\0', start);
    params.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!params.empty()) params.erase(params.begin());
  return params;
}

bool TVESK_Services_Tools::FindCmdLineSwitch(const std::vector<std::string> &aParams,
                                             const std::string &aSwitch) {
  // One prefix character is removed, so -veskreg matches VESKREG but --VESKREG does not. A lone
  // prefix is too short to match.
  for (const auto &p : aParams)
    if (p.size() >= 2 && (p[0] == '-' || p[0] == '/' || p[0] == '\\') &&
        platform::SameTextAscii(p.substr(1), aSwitch))
      return true;
  return false;
}

bool TVESK_Services_Tools::VESKRegisterMode() {
  return FindCmdLineSwitch(CommandLineParams(), "VESKREG");
}
bool TVESK_Services_Tools::VESKUnregisterMode() {
  return FindCmdLineSwitch(CommandLineParams(), "VESKUNREG");
}
bool TVESK_Services_Tools::ConfigMode() {
  const auto params = CommandLineParams();
  return FindCmdLineSwitch(params, "CONFIGSERVER") || FindCmdLineSwitch(params, "CONFIGSERVICE");
}

// ---- start and stop ----------------------------------------------------------------------------

void TVESK_Services_Tools::ServiceStart(const std::string &aServiceName, const std::string &aMachine,
                                        const TServiceProc &aBeforeStartProc,
                                        const TServiceProc &aAfterStartProc) {
  platform::TServiceManager manager = openService(aServiceName, aMachine);
  const auto state = queryState(manager, aServiceName);
  // Returns before either procedure runs, so callers cannot count on them when the service is
  // already up.
  if (state && (*state == ServiceState::Running || *state == ServiceState::StartPending)) return;
  if (aBeforeStartProc) aBeforeStartProc();
  try {
    manager.Start(aServiceName);
  } catch (const platform::EServiceError &) {
    return; // a refused start is no error here
  }
  if (aAfterStartProc) aAfterStartProc();
}

void TVESK_Services_Tools::ServiceStop(const std::string &aServiceName, const std::string &aMachine,
                                       bool aKillIfNecessary, const TServiceProc &aBeforeStopProc,
                                       const TServiceProc &aAfterStopProc) {
  // Held from before the first stop request, so that the kill below can only reach this process.
  std::optional<platform::TProcessHandle> process;
  try {
    // On failure the handle stays empty and the kill step is skipped. A missing service or a
    // foreign machine is still reported by openService below.
    process = platform::TServiceManager().OpenProcess(aServiceName);
  } catch (const platform::EServiceError &) {
  }
  platform::TServiceManager manager = openService(aServiceName, aMachine);
  if (aBeforeStopProc) aBeforeStopProc();

  // A service that is still starting accepts no stop request; one that was started a moment ago
  // would otherwise be left running.
  for (int wait = 0; wait < StartPendingWaits; ++wait) {
    // Read afresh on each turn, so the wait ends as soon as the state changes or can no longer be
    // read.
    const auto state = queryState(manager, aServiceName);
    if (!state || *state != ServiceState::StartPending) break;
    sleepMs(StartPendingWaitMs);
  }
  // A refused request is swallowed and repeated after the pause if the service still reports
  // running. Once it reports stop pending, this loop ends and the next one waits up to 10 times 3
  // s.
  for (int request = 0; request < MaxStopRequests; ++request) {
    const auto state = queryState(manager, aServiceName);
    if (!state || *state != ServiceState::Running) break;
    try {
      manager.Stop(aServiceName);
    } catch (const platform::EServiceError &) {
    }
    sleepMs(2000);
  }
  for (int counter = 10; counter > 0; --counter) {
    const auto state = queryState(manager, aServiceName);
    if (!state || *state != ServiceState::StopPending) break;
    sleepMs(3000);
  }
  // Asks the process itself rather than the service state, so a process that outlives its
  // service's stopped state is also killed.
  if (aKillIfNecessary && process && process->Running()) {
    // The kill needs an empty aMachine; even localhost, which openService accepts, ends here with
    // the exception.
    if (!aMachine.empty()) EVESKServiceException::RaiseIt(aServiceName + " stop failed");
    if (!process->Signal(SIGKILL)) EVESKServiceException::RaiseIt(aServiceName + " kill process failed");
    // Waits at most 10 s, and the result does not affect what follows.
    process->WaitForExit(10000);
  }
  // Reaching this point does not prove that the service stopped: without aKillIfNecessary the
  // waits may simply have run out.
  if (aAfterStopProc) aAfterStopProc();
}

uint32_t TVESK_Services_Tools::ServiceProcessID(const std::string &aServiceName,
                                                const std::string &aMachine) {
  // A service that is not installed raises here; 0 is returned only for one that exists.
  platform::TServiceManager manager = openService(aServiceName, aMachine);
  try {
    return static_cast<uint32_t>(manager.QueryStatus(aServiceName).ProcessId);
  } catch (const platform::EServiceError &) {
    return 0;
  }
}

bool TVESK_Services_Tools::ServiceProcessRunning(uint32_t aServiceProcessID) {
  // 0 is what ServiceProcessID returns for no process, so it is answered without a lookup.
  return aServiceProcessID != 0 && platform::ProcessExists(static_cast<pid_t>(aServiceProcessID));
}

bool TVESK_Services_Tools::ServiceProcessRunning(const std::string &aServiceName) {
  return ServiceProcessRunning(ServiceProcessID(aServiceName, {}));
}

// ---- self-update -------------------------------------------------------------------------------

void TVESK_Services_Tools::CheckServiceUpdate(const std::string &aServiceName) {
  platform::TServiceManager manager = openService(aServiceName, {});
  platform::TServiceRecord record;
  try {
    record = manager.Query(aServiceName);
  } catch (const platform::EServiceError &) {
    return;
  }
  // The record may hold the path in quotes, which would otherwise become part of the file name.
  const fs::path exe = TVESK_Services_StringHelper(record.Executable.string()).DeQuotedString('"');
  // Replaces an existing extension or adds one: svc.bin and svc both lead to svc.upd in the same
  // folder.
  const fs::path upd = fs::path(exe).replace_extension(".upd");
  auto refuse = [&](const std::string &reason) {
    platform::LogEvent(aServiceName, platform::EventType::Warning,
                       "Update file " + upd.string() + " ignored: " + reason);
  };

  // Every check is made on the descriptor that is read and copied later, so what was checked is
  // what is installed; without O_NONBLOCK a FIFO in its place would block the open for ever.
  const platform::FileDescriptor updFd(::open(upd.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (updFd.get() < 0) {
    // No update file is the normal case and is not logged.
    if (errno == ENOENT || errno == ENOTDIR) return;
    // ELOOP is what O_NOFOLLOW yields when the file itself is a symbolic link, so that case gets
    // the ownership text instead of the system's message.
    return refuse(errno == ELOOP ? std::string(kUntrustedUpdate) : std::strerror(errno));
  }
  struct stat exeStat {
  }, dirStat{}, updStat{};
  if (::stat(exe.c_str(), &exeStat) != 0 || ::fstat(updFd.get(), &updStat) != 0) return;
  if (!S_ISREG(updStat.st_mode)) return refuse("it is no regular file");
  // A bare file name has no parent path; its folder is then the current one.
  const fs::path folder = upd.has_parent_path() ? upd.parent_path() : fs::path(".");
  // The folder counts as well as the file, since write access to a folder is enough to exchange
  // the files in it.
  if (!trustedOwnerAndMode(updStat, exeStat.st_uid) || ::stat(folder.c_str(), &dirStat) != 0 ||
      !trustedOwnerAndMode(dirStat, exeStat.st_uid))
    return refuse(kUntrustedUpdate);

  if (!updateIsNewer(exe, exeStat, updFd.get(), updStat)) return;
  replaceExecutable(exe, exeStat, updFd.get(), updStat); // a failed copy is tried again next time
}

// ---- GUIDs, cipher, lock -----------------------------------------------------------------------

bool TVESK_Services_Tools::IsGUID(const std::string &aValue) {
  return aValue.size() == 38 && aValue.front() == '{' && aValue.back() == '}' &&
         platform::TGUID::FromString(aValue).has_value();
}

std::string TVESK_Services_Tools::EncryptString(const std::string &aSource, const std::string &aKeyString) {
  // The encoder exists for this call only. DecryptString builds its own in the same way, so both
  // sides must pass the same key string.
  base::TRijndaelEncoder encoder(aKeyString, std::make_shared<base::TSHA256HashClassProducer>());
  return encoder.Encode(aSource);
}

std::string TVESK_Services_Tools::DecryptString(const std::string &aSource, const std::string &aKeyString) {
  base::TRijndaelEncoder encoder(aKeyString, std::make_shared<base::TSHA256HashClassProducer>());
  return encoder.Decode(aSource);
}

platform::TGUID TVESK_Services_Tools::LockMutexName() {
  return gLockGuid;
}

bool TVESK_Services_Tools::LockClient() {
  // Blocks without a time limit until the lock is free or already held by this thread, so the
  // result is true whenever the call returns.
  gClientLock.Lock();
  return true;
}

void TVESK_Services_Tools::UnLockClient() {
  gClientLock.Unlock();
}

void TVESK_Services_Tools::SetSleepProc(TSleepProc aProc) {
  // A sleep already under way keeps the copy it took; the new procedure applies from the next wait
  // on.
  std::lock_guard guard(gSleepLock);
  gSleepProc = std::move(aProc);
}

} // namespace vesk::config
