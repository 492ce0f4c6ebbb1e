/*
 * Keeps installed services as small text files and starts, observes and signals their processes.
 * Changes to a record and starts hold the service's lock file, while queries, Stop and Kill read
 * without it. Start spawns the process through a double fork and records its pid and start time;
 * the process then reports its state into a second file. QueryStatus combines the two, trusting a
 * report only if its pid and start time match the run file, so a reused pid or a leftover report
 * does not pass for the current run.
 */
#include "platform/ServiceManager.h"

#include "platform/FileLock.h"
#include "platform/Stream.h"
#include "platform/TextEncoding.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char **environ;

namespace vesk::platform {

namespace fs = std::filesystem;

namespace {

// Keeps a value on one line of the record, since readRecord splits at newlines. The backslash must
// be doubled too: C:\new is stored as C:\\new, otherwise its \n would come back as a line break.
std::string escape(const std::string &value) {
  std::string out;
  for (char c : value) {
    switch (c) {
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    default:
      out += c;
    }
  }
  return out;
}

std::string unescape(const std::string &value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    const char c = value[++i];
    // Any character other than n or r stands for itself, which turns a doubled backslash back into
    // one.
    out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

const char *startTypeText(ServiceStartType t) {
  switch (t) {
  case ServiceStartType::Automatic:
    return "Automatic";
  case ServiceStartType::Disabled:
    return "Disabled";
  default:
    return "Manual";
  }
}

ServiceStartType startTypeFromText(const std::string &text) {
  if (text == "Automatic") return ServiceStartType::Automatic;
  if (text == "Disabled") return ServiceStartType::Disabled;
  // Unknown text falls back to Manual, so a damaged entry never makes a service automatic or
  // disabled.
  return ServiceStartType::Manual;
}

std::string errnoText(int err) {
  return std::strerror(err);
}

// Serialises changes and starts of one service across threads and processes.
FileLock lockService(const fs::path &lockFile) {
  try {
    return FileLock(lockFile);
  } catch (const std::system_error &e) {
    // Callers of the manager handle EServiceError, so a lock failure is translated like the other
    // file errors.
    throw EServiceError(ServiceError::DatabaseError, e.what());
  }
}

struct StatusReport {
  pid_t Pid = 0;
  uint64_t StartTime = 0;
  ServiceState State = ServiceState::Stopped;
};

// Parses what TServiceStatusReporter::Report writes: "4120 88231 4" is pid 4120, start time 88231,
// running. A missing, unreadable or malformed file gives nullopt, which QueryStatus treats as not
// reported yet.
std::optional<StatusReport> readStatusReport(const fs::path &file) {
  std::string text;
  try {
    text = ReadWholeFile(file);
  } catch (const EStreamError &) {
    return std::nullopt;
  }
  std::istringstream in(text);
  StatusReport r;
  long long pid = 0;
  unsigned state = 0;
  in >> pid >> r.StartTime >> state;
  // The range 1 to 4 matches the values of ServiceState, so the cast below yields a named state.
  if (!in || pid <= 0 || state < 1 || state > 4) return std::nullopt;
  r.Pid = static_cast<pid_t>(pid);
  r.State = static_cast<ServiceState>(state);
  return r;
}

// Messages of the spawn pipe; each is one write below PIPE_BUF, so they never interleave.
struct SpawnMessage {
  int32_t Kind; // 1 the service's pid, 2 setsid/fork failed (errno), 3 exec failed (errno)
  int32_t Value;
};

// Repeats a write that a signal interrupted; other errors end the loop without notice. It uses
// nothing but write(), so the forked children may call it before exec.
void writeAll(int fd, const void *data, size_t size) {
  while (::write(fd, data, size) < 0 && errno == EINTR) {
  }
}

} // namespace

const char *ServiceStateName(ServiceState state) {
  switch (state) {
  case ServiceState::Stopped:
    return "stopped";
  case ServiceState::StartPending:
    return "start pending";
  case ServiceState::StopPending:
    return "stop pending";
  case ServiceState::Running:
    return "running";
  }
  // Reached only by a value cast from outside the enumeration.
  return "unknown";
}

// The identity is taken once, here, so the reporter must be created in the process it reports for;
// after a fork the child would still report as its parent.
TServiceStatusReporter::TServiceStatusReporter(fs::path statusFile)
    : file_(std::move(statusFile)), pid_(::getpid()), startTime_(ProcessStartTime(::getpid())) {}

void TServiceStatusReporter::Report(ServiceState state) const {
  // Field order must stay in step with readStatusReport.
  const std::string text = std::to_string(pid_) + " " + std::to_string(startTime_) + " " +
                           std::to_string(static_cast<unsigned>(state)) + "\n";
  try {
    WriteFileAtomic(file_, text, 0644);
  } catch (const EStreamError &e) {
    throw EServiceError(ServiceError::DatabaseError, e.what());
  }
}

fs::path TServiceManager::DefaultDatabaseFolder() {
  const char *env = std::getenv(kServiceDatabaseEnv);
  // A variable that is set but empty counts as unset.
  if (env != nullptr && *env != '\0') return env;
  return "/var/lib/vesk/services";
}

std::string TServiceManager::ServiceKey(const std::string &name) {
  // Refusing a leading dot and, below, both slashes keeps the key a single file name inside the
  // folder; ".." cannot lead out of it. The length is counted in bytes.
  bool valid = !name.empty() && name.size() <= 256 && name[0] != '.';
  // As unsigned char, UTF-8 bytes from 0x80 up are not taken for control characters, which they
  // would be as negative values.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') valid = false;
  if (!valid) throw EServiceError(ServiceError::InvalidName, "Invalid service name \"" + name + "\"");
  return AsciiLower(name);
}

TServiceManager::TServiceManager(fs::path databaseFolder) : folder_(std::move(databaseFolder)) {}

fs::path TServiceManager::fileOf(const std::string &name, const char *extension) const {
  // Paths of service files are built here, so an invalid name raises InvalidName before any file
  // is touched.
  return folder_ / (ServiceKey(name) + extension);
}

fs::path TServiceManager::StatusFile(const std::string &name) const {
  return fileOf(name, ".status");
}
fs::path TServiceManager::LogFile(const std::string &name) const {
  return fileOf(name, ".log");
}

void TServiceManager::writeRecord(const TServiceRecord &r) const {
  std::ostringstream out;
  out << "Name=" << escape(r.Name) << "\n"
      << "DisplayName=" << escape(r.DisplayName) << "\n"
      << "Description=" << escape(r.Description) << "\n"
      << "Executable=" << escape(r.Executable.string()) << "\n"
      << "StartType=" << startTypeText(r.StartType) << "\n";
  // One line per argument, in order; readRecord appends them in the same order.
  for (const auto &arg : r.Arguments)
    out << "Argument=" << escape(arg) << "\n";
  try {
    // The file is chosen by the record's own Name, so a caller that changes a record must leave
    // its key unchanged.
    WriteFileAtomic(fileOf(r.Name, ".service"), out.str(), 0644);
  } catch (const EStreamError &e) {
    throw EServiceError(ServiceError::DatabaseError, e.what());
  }
}

std::optional<TServiceRecord> TServiceManager::readRecord(const std::string &name) const {
  const fs::path file = fileOf(name, ".service");
  std::string text;
  try {
    text = ReadWholeFile(file);
  } catch (const EFOpenError &) {
    // Tells a service that is not installed (nullopt) from a record that exists but cannot be
    // opened, which is an error.
    if (!fs::exists(file)) return std::nullopt;
    throw EServiceError(ServiceError::DatabaseError, "Cannot read " + file.string());
  } catch (const EStreamError &e) {
    throw EServiceError(ServiceError::DatabaseError, e.what());
  }
  TServiceRecord r;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Splits at the first '=' only, so "Argument=--port=80" gives the value "--port=80". Lines
    // without '=' and unknown keys are skipped.
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = unescape(line.substr(eq + 1));
    if (key == "Name")
      r.Name = value;
    else if (key == "DisplayName")
      r.DisplayName = value;
    else if (key == "Description")
      r.Description = value;
    else if (key == "Executable")
      r.Executable = value;
    else if (key == "StartType")
      r.StartType = startTypeFromText(value);
    else if (key == "Argument")
      r.Arguments.push_back(value);
  }
  if (r.Name.empty()) r.Name = name;
  return r;
}

void TServiceManager::requireExists(const std::string &name) const {
  if (!Exists(name))
    throw EServiceError(ServiceError::DoesNotExist, "The service \"" + name + "\" does not exist");
}

void TServiceManager::Install(const TServiceRecord &record) {
  // Called only for its check, so that a bad name raises before the folder is created.
  ServiceKey(record.Name);
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec)
    throw EServiceError(ServiceError::DatabaseError,
                        "Cannot create " + folder_.string() + ": " + ec.message());
  // The lock file lives in the folder, so the folder must exist by now. Checking and writing under
  // the lock keeps two installers from both finding the name free.
  FileLock lock = lockService(fileOf(record.Name, ".lock"));
  if (Exists(record.Name))
    throw EServiceError(ServiceError::AlreadyExists, "The service \"" + record.Name + "\" already exists");
  writeRecord(record);
}

void TServiceManager::Uninstall(const std::string &name) {
  FileLock lock = lockService(fileOf(name, ".lock"));
  requireExists(name);
  std::error_code ec;
  fs::remove(fileOf(name, ".service"), ec);
  if (ec)
    throw EServiceError(ServiceError::DatabaseError,
                        "Cannot remove the service \"" + name + "\": " + ec.message());
  // The run and status files of a live process stay, so OpenProcess can still find it and, if the
  // name is installed again, QueryStatus sees it running. The log and lock files are left in
  // either case.
  if (!OpenProcess(name)) {
    fs::remove(fileOf(name, ".run"), ec);
    fs::remove(fileOf(name, ".status"), ec);
  }
}

bool TServiceManager::Exists(const std::string &name) const {
  // Looks for the file without parsing it, so a damaged record still counts as installed.
  return fs::exists(fileOf(name, ".service"));
}

TServiceRecord TServiceManager::Query(const std::string &name) const {
  auto r = readRecord(name);
  if (!r) throw EServiceError(ServiceError::DoesNotExist, "The service \"" + name + "\" does not exist");
  return *r;
}

void TServiceManager::ChangeDescription(const std::string &name, const std::string &description) {
  FileLock lock = lockService(fileOf(name, ".lock"));
  // Read under the lock, so a change made meanwhile by another process is not overwritten with old
  // fields.
  TServiceRecord r = Query(name);
  r.Description = description;
  writeRecord(r);
}

void TServiceManager::ChangeStartType(const std::string &name, ServiceStartType startType) {
  FileLock lock = lockService(fileOf(name, ".lock"));
  TServiceRecord r = Query(name);
  // Takes effect at the next Start; a running process is not touched.
  r.StartType = startType;
  writeRecord(r);
}

std::vector<std::string> TServiceManager::ServiceNames() const {
  std::vector<std::string> names;
  std::error_code ec;
  // A missing folder sets ec and gives an empty list; an error midway ends the scan with the names
  // found so far. The order is that of the directory.
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".service") continue;
    try {
      // The file stem is the lower-case key; the record supplies the name as it was installed.
      if (auto r = readRecord(it->path().stem().string())) names.push_back(r->Name);
    } catch (const EServiceError &) {
      // an unreadable record is not listed
    }
  }
  return names;
}

std::optional<TServiceManager::RunInfo> TServiceManager::readRun(const std::string &name) const {
  std::string text;
  try {
    text = ReadWholeFile(fileOf(name, ".run"));
  } catch (const EStreamError &) {
    return std::nullopt;
  }
  std::istringstream in(text);
  long long pid = 0;
  RunInfo info;
  in >> pid >> info.StartTime;
  // Callers get a full identity or nothing: a pid below 1 or a start time of 0 is rejected.
  if (!in || pid <= 0 || info.StartTime == 0) return std::nullopt;
  info.Pid = static_cast<pid_t>(pid);
  return info;
}

std::optional<TProcessHandle> TServiceManager::OpenProcess(const std::string &name) const {
  const auto run = readRun(name);
  if (!run) return std::nullopt;
  // The start time goes along because the pid alone may belong to another process by now.
  return TProcessHandle::Open(run->Pid, run->StartTime);
}

TServiceStatus TServiceManager::QueryStatus(const std::string &name) const {
  requireExists(name);
  const auto run = readRun(name);
  // If the run file says 4120 88231 but pid 4120 now has another start time, the pid was reused
  // and the service is stopped, with process id 0.
  if (!run || ProcessStartTime(run->Pid) != run->StartTime) return {};
  TServiceStatus status{ServiceState::StartPending, run->Pid};
  const auto report = readStatusReport(StatusFile(name));
  if (report && report->Pid == run->Pid && report->StartTime == run->StartTime)
    status.State = report->State == ServiceState::Stopped ? ServiceState::StopPending : report->State;
  return status;
}

void TServiceManager::Start(const std::string &name) {
  // Held until Start returns, so a second Start waits and then sees the run file of the first.
  FileLock lock = lockService(fileOf(name, ".lock"));
  const TServiceRecord record = Query(name);
  if (record.StartType == ServiceStartType::Disabled)
    throw EServiceError(ServiceError::Disabled, "The service \"" + name + "\" is disabled");
  if (QueryStatus(name).State != ServiceState::Stopped)
    throw EServiceError(ServiceError::AlreadyRunning, "The service \"" + name + "\" is already running");

  // Everything the children need is prepared here: between fork and exec only async-signal-safe
  // calls are allowed in a process that has threads.
  const std::string exe = record.Executable.string();
  std::vector<std::string> args{exe};
  args.insert(args.end(), record.Arguments.begin(), record.Arguments.end());
  // These pointers refer into args, so args must not grow once they are taken.
  std::vector<char *> argv;
  for (auto &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  // Inherited copies of both variables are dropped so that the child finds only the values set
  // here, even when a service itself starts another. The '=' in the prefix keeps variables with
  // merely similar names.
  std::vector<std::string> env;
  const std::string nameVar = std::string(kServiceNameEnv) + "=";
  const std::string dbVar = std::string(kServiceDatabaseEnv) + "=";
  for (char **e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, nameVar.c_str(), nameVar.size()) != 0 &&
        std::strncmp(*e, dbVar.c_str(), dbVar.size()) != 0)
      env.emplace_back(*e);
  env.push_back(nameVar + record.Name);
  // Made absolute because the child changes its working folder before exec.
  env.push_back(dbVar + fs::absolute(folder_).string());
  std::vector<char *> envp;
  for (auto &e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string workDir =
      record.Executable.has_parent_path() ? record.Executable.parent_path().string() : "/";
  const std::string logFile = LogFile(name).string();

  // The children send SpawnMessages through report; go carries the single byte that releases the
  // service.
  int report[2], go[2];
  if (::pipe2(report, O_CLOEXEC) != 0)
    throw EServiceError(ServiceError::StartFailed, "Cannot start \"" + name + "\": " + errnoText(errno));
  if (::pipe2(go, O_CLOEXEC) != 0) {
    // Saved first because close() may change errno.
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    throw EServiceError(ServiceError::StartFailed, "Cannot start \"" + name + "\": " + errnoText(err));
  }

  // Double fork: the intermediate child starts a new session and exits at once, so the service is
  // nobody's child here and is never left a zombie of this process.
  const pid_t middle = ::fork();
  // The child drops the ends that belong to the parent. If it kept go[1], the read below would
  // never see the end of the pipe when the parent gives up.
  if (middle == 0) {
    ::close(report[0]);
    ::close(go[1]);
    if (::setsid() < 0) {
      SpawnMessage m{2, errno};
      writeAll(report[1], &m, sizeof m);
      ::_exit(1);
    }
    // The service is not the session leader, so it cannot acquire a controlling terminal by
    // opening one.
    const pid_t service = ::fork();
    if (service < 0) {
      SpawnMessage m{2, errno};
      writeAll(report[1], &m, sizeof m);
      ::_exit(1);
    }
    if (service > 0) {
      SpawnMessage m{1, static_cast<int32_t>(service)};
      writeAll(report[1], &m, sizeof m);
      ::_exit(0);
    }
    // The service: wait until its run file is written, so that its first report finds it.
    char byte = 0;
    ssize_t n;
    while ((n = ::read(go[0], &byte, 1)) < 0 && errno == EINTR) {
    }
    // End of pipe instead of a byte means the parent failed or ended before recording the run, so
    // the program is not executed.
    if (n != 1) ::_exit(127);
    // A blocked signal mask and ignored signals survive exec; left alone, they could keep SIGTERM
    // from reaching the service.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD, SIGQUIT})
      ::signal(sig, SIG_DFL);
    // The copies made by dup2 have no close-on-exec flag, so 0, 1 and 2 stay open across exec. An
    // unusable log falls back to /dev/null.
    const int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0640);
    if (out < 0) out = ::open("/dev/null", O_WRONLY);
    if (in >= 0) ::dup2(in, 0);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
#ifdef SYS_close_range
    ::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
#endif
    // Failing to change the folder is not fatal; the service then starts in the inherited one.
    if (::chdir(workDir.c_str()) != 0 && ::chdir("/") != 0) {
    }
    ::execve(exe.c_str(), argv.data(), envp.data());
    // Reached only when execve failed, as a successful call does not return.
    SpawnMessage m{3, errno};
    writeAll(report[1], &m, sizeof m);
    ::_exit(127);
  }
  // Kept before the closes below can change it. Closing report[1] here matters as well: otherwise
  // the reads would never reach the end of the pipe.
  const int forkErr = errno;
  ::close(report[1]);
  ::close(go[0]);
  if (middle < 0) {
    ::close(report[0]);
    ::close(go[1]);
    throw EServiceError(ServiceError::StartFailed, "Cannot start \"" + name + "\": " + errnoText(forkErr));
  }

  // False means end of pipe or a read error.
  auto readMessage = [&](SpawnMessage &m) {
    ssize_t n;
    while ((n = ::read(report[0], &m, sizeof m)) < 0 && errno == EINTR) {
    }
    return n == static_cast<ssize_t>(sizeof m);
  };
  SpawnMessage m{};
  pid_t servicePid = 0;
  int failure = 0;
  if (readMessage(m)) {
    if (m.Kind == 1)
      servicePid = m.Value;
    else
      failure = m.Value;
  }
  // Collects the intermediate child, which exits right after its message, so it leaves no zombie.
  int wstatus = 0;
  while (::waitpid(middle, &wstatus, 0) < 0 && errno == EINTR) {
  }

  std::string error;
  if (servicePid <= 0) {
    error = failure != 0 ? errnoText(failure) : "the service process was not created";
  } else {
    // The service is still waiting for the go byte, so its start time can be read before its
    // program runs.
    const uint64_t startTime = ProcessStartTime(servicePid);
    try {
      WriteFileAtomic(fileOf(name, ".run"),
                      std::to_string(servicePid) + " " + std::to_string(startTime) + "\n", 0644);
      std::error_code ec;
      // The old report must go before the go byte is sent; later, this could delete the first
      // report of the new process.
      fs::remove(StatusFile(name), ec);
    } catch (const EStreamError &e) {
      error = e.what();
    }
    if (error.empty()) {
      const char byte = 1;
      writeAll(go[1], &byte, 1);
    }
  }
  ::close(go[1]); // without the go byte the waiting service process ends
  // EOF once the service has exec'd (close-on-exec) or ended; a message means exec failed.
  if (error.empty() && readMessage(m) && m.Kind == 3) {
    // The read above replaced the pid in m with the errno of execve. The run file is removed
    // because no service came up.
    error = exe + ": " + errnoText(m.Value);
    std::error_code ec;
    fs::remove(fileOf(name, ".run"), ec);
  }
  ::close(report[0]);
  // Every failure after the forks ends here, once the pipes are closed and the intermediate child
  // is collected.
  if (!error.empty())
    throw EServiceError(ServiceError::StartFailed, "Cannot start \"" + name + "\": " + error);
}

void TServiceManager::Stop(const std::string &name) {
  // Only a service that has reported running gets the signal. Stop returns once it is sent,
  // without waiting for the end, and the service may still refuse it in OnStop.
  const TServiceStatus status = QueryStatus(name);
  if (status.State == ServiceState::Stopped)
    throw EServiceError(ServiceError::NotActive, "The service \"" + name + "\" has not been started");
  if (status.State != ServiceState::Running)
    throw EServiceError(ServiceError::CannotAcceptControl, "The service \"" + name +
                                                               "\" cannot accept the stop request now (" +
                                                               ServiceStateName(status.State) + ")");
  // The process may have ended since the query; that is reported as not started too.
  auto process = OpenProcess(name);
  if (!process || !process->Signal(SIGTERM))
    throw EServiceError(ServiceError::NotActive, "The service \"" + name + "\" has not been started");
}

void TServiceManager::Kill(const std::string &name) {
  // After Uninstall this raises DoesNotExist, even if the process is still running.
  requireExists(name);
  auto process = OpenProcess(name);
  if (!process || !process->Signal(SIGKILL))
    throw EServiceError(ServiceError::NotActive, "The service \"" + name + "\" has not been started");
}

} // namespace vesk::platform
