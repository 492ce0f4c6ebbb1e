#pragma once
// TVESK_Services_Tools: what both programs need to deal with services: the mode switches of the
// command line, start and stop (with kill) of a service through the service layer, its process id,
// the self-update of a service executable from a ".upd" file beside it, a GUID test, a string
// cipher, and a process-local lock.
//
// A class of static functions (it adds to TToolbox). Every operation runs on the calling thread and
// blocks it (ServiceStop sleeps in steps of 2 and 3 seconds); several threads may work on different
// services at once. Before and after procedures run on the calling thread; their exceptions pass to
// the caller. Failures raise EVESKServiceException with the texts below.
//
// aMachine names the machine whose service manager is addressed; empty means this machine. Only this
// machine has a service manager here: "localhost", ".", "127.0.0.1" and the host name (also with a
// leading "\\") address it, any other name gives "ServiceManager not available".
//
// CheckServiceUpdate replaces an executable only by a ".upd" file that is a regular file (not a link),
// owned by root or by the executable's owner and not writable by group or others, in a folder that
// meets the same conditions; these checks come first, made on the opened file (which never blocks,
// not even for a FIFO), and its version is then read from that same descriptor. The new file is a
// complete copy renamed over the executable, never a half-written one. Refused updates are written
// to the event log as warnings (source: the service's name).

#include "base/VESK.Toolbox.h"
#include "platform/Guid.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::config {

class EVESKServiceException : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
  [[noreturn]] static void RaiseIt(const std::string &aMessage) { throw EVESKServiceException(aMessage); }
};

class TVESK_Services_Tools : public base::TToolbox {
public:
  using TServiceProc = std::function<void()>;
  // How the waits of ServiceStop sleep; tests put their own here. Empty restores the real sleep.
  using TSleepProc = std::function<void(unsigned aMilliseconds)>;

  // Switches of the command line (/proc/self/cmdline): a parameter matches when it starts with "-",
  // "/" or "\" and the rest equals the word without regard to case, at any position.
  static bool VESKRegisterMode();   // "VESKREG"
  static bool VESKUnregisterMode(); // "VESKUNREG"
  static bool ConfigMode();         // "CONFIGSERVER" or "CONFIGSERVICE"
  static bool FindCmdLineSwitch(const std::vector<std::string> &aParams, const std::string &aSwitch);
  static std::vector<std::string> CommandLineParams(); // without the program itself

  // Starts the service unless it runs or is starting. A refused start raises nothing and skips
  // aAfterStartProc.
  static void ServiceStart(const std::string &aServiceName, const std::string &aMachine,
                           const TServiceProc &aBeforeStartProc = {},
                           const TServiceProc &aAfterStartProc = {});
  // Waits up to 30 s while the service is start pending (a starting service accepts no stop), sends
  // the stop request while it runs (at most 5 times, 2 s apart), waits up to 30 s while it is stop
  // pending, then, with aKillIfNecessary, kills the process that ran the service when
  // the stop began (never a later process with the same id).
  static void ServiceStop(const std::string &aServiceName, const std::string &aMachine, bool aKillIfNecessary,
                          const TServiceProc &aBeforeStopProc = {}, const TServiceProc &aAfterStopProc = {});
  // 0 when the service has no process (or its status cannot be read).
  static uint32_t ServiceProcessID(const std::string &aServiceName, const std::string &aMachine = {});
  static bool ServiceProcessRunning(uint32_t aServiceProcessID);
  static bool ServiceProcessRunning(const std::string &aServiceName);
  static void CheckServiceUpdate(const std::string &aServiceName);

  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with hexadecimal digits of any case.
  static bool IsGUID(const std::string &aValue);
  // Rijndael with the SHA-256 of aKeyString as key; Base64 text.
  static std::string EncryptString(const std::string &aSource, const std::string &aKeyString);
  static std::string DecryptString(const std::string &aSource, const std::string &aKeyString);

  // The process's lock: made fresh when the program starts, so it orders the threads of one process
  // only. The lock may be nested by one thread; UnLockClient releases it once.
  static platform::TGUID LockMutexName();
  static bool LockClient();
  static void UnLockClient();

  static void SetSleepProc(TSleepProc aProc);
  static constexpr int MaxStopRequests = 5;
  static constexpr int StartPendingWaits = 60;
  static constexpr unsigned StartPendingWaitMs = 500;
};

} // namespace vesk::config
