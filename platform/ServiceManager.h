#pragma once
// The service database: installed services as records in a folder beside the machine key store
// (VESK_SERVICE_DB, default /var/lib/vesk/services), and control of their processes.
//
// Files per service, named by the service name in lower case (names compare without regard to case):
//   <key>.service  the record (written atomically)
//   <key>.run      pid and start time of the process that the last Start spawned
//   <key>.status   the state that process reported (written by TServiceStatusReporter)
//   <key>.log      stdout and stderr of the process, appended
//   <key>.lock     serialises starts of one service across processes
// The state of a service is derived from these: no live process with the recorded identity means
// stopped; a live one that has not reported yet is start pending; otherwise what it reported
// ("stopped" while still alive reads as stop pending).
//
// A TServiceManager holds only the folder's path; any thread may use its own instance, and several
// processes may work on one folder. Errors raise EServiceError with a ServiceError code.

#include "platform/ServiceProcess.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::platform {

// Numbered as the service control manager numbers them, so that logs read the same.
enum class ServiceStartType : uint32_t { Automatic = 2, Manual = 3, Disabled = 4 };
enum class ServiceState : uint32_t { Stopped = 1, StartPending = 2, StopPending = 3, Running = 4 };

const char *ServiceStateName(ServiceState state);

struct TServiceRecord {
  std::string Name;
  std::string DisplayName;
  std::string Description;
  std::filesystem::path Executable;
  std::vector<std::string> Arguments;
  ServiceStartType StartType = ServiceStartType::Manual;
  bool operator==(const TServiceRecord &) const = default;
};

struct TServiceStatus {
  ServiceState State = ServiceState::Stopped;
  pid_t ProcessId = 0; // 0 unless a process runs the service
};

enum class ServiceError {
  InvalidName,
  DoesNotExist,
  AlreadyExists,
  Disabled,
  AlreadyRunning,
  NotActive,
  CannotAcceptControl,
  StartFailed, // the executable could not be started; the message has the reason
  DatabaseError,
};

class EServiceError : public std::runtime_error {
public:
  EServiceError(ServiceError code, const std::string &message) : std::runtime_error(message), code_(code) {}
  ServiceError Code() const { return code_; }

private:
  ServiceError code_;
};

// Environment a started service process receives, so that it can report its state.
inline constexpr const char *kServiceNameEnv = "VESK_SERVICE_NAME";
inline constexpr const char *kServiceDatabaseEnv = "VESK_SERVICE_DB";

// The service side of the status reports: the process that a TServiceManager started reports its
// state into the service's status file, tagged with its own pid and start time so that a report of
// an earlier run is never taken for the current one. Any thread; raises EServiceError
// (DatabaseError) when the file cannot be written.
class TServiceStatusReporter {
public:
  TServiceStatusReporter(std::filesystem::path statusFile);
  void Report(ServiceState state) const;

private:
  std::filesystem::path file_;
  pid_t pid_;
  uint64_t startTime_;
};

class TServiceManager {
public:
  // VESK_SERVICE_DB when set, else /var/lib/vesk/services.
  static std::filesystem::path DefaultDatabaseFolder();
  // The file-name key of a service name; raises InvalidName for names that are empty, longer than
  // 256 characters, begin with '.', or hold '/', '\' or control characters.
  static std::string ServiceKey(const std::string &name);

  explicit TServiceManager(std::filesystem::path databaseFolder = DefaultDatabaseFolder());
  const std::filesystem::path &DatabaseFolder() const { return folder_; }

  // Creates the folder when needed. Raises AlreadyExists when a service of that name is installed.
  void Install(const TServiceRecord &record);
  // Removes the record; a running process goes on running and keeps its run files until it ends.
  void Uninstall(const std::string &name);
  bool Exists(const std::string &name) const;
  // Raises DoesNotExist.
  TServiceRecord Query(const std::string &name) const;
  void ChangeDescription(const std::string &name, const std::string &description);
  void ChangeStartType(const std::string &name, ServiceStartType startType);
  std::vector<std::string> ServiceNames() const;

  TServiceStatus QueryStatus(const std::string &name) const;
  // Spawns the executable detached (new session, working folder the executable's folder, stdin
  // /dev/null, stdout and stderr to the log) and returns once it runs. Raises Disabled,
  // AlreadyRunning (also while start or stop pending), StartFailed.
  void Start(const std::string &name);
  // Sends SIGTERM to the running process. Raises NotActive when stopped, CannotAcceptControl while
  // start or stop pending.
  void Stop(const std::string &name);
  // Sends SIGKILL to the service's process in any state but stopped. Raises NotActive.
  void Kill(const std::string &name);
  // The process the service runs in now, held so that later signals reach only that process.
  std::optional<TProcessHandle> OpenProcess(const std::string &name) const;

  std::filesystem::path StatusFile(const std::string &name) const;
  std::filesystem::path LogFile(const std::string &name) const;

private:
  struct RunInfo {
    pid_t Pid = 0;
    uint64_t StartTime = 0;
  };
  std::filesystem::path fileOf(const std::string &name, const char *extension) const;
  std::optional<RunInfo> readRun(const std::string &name) const;
  void writeRecord(const TServiceRecord &record) const;
  std::optional<TServiceRecord> readRecord(const std::string &name) const;
  void requireExists(const std::string &name) const;

  std::filesystem::path folder_;
};

} // namespace vesk::platform
