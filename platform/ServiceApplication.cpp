/*
 * Runs a service program from its command line: it either enters or removes the executable in the
 * service database, or takes a module through start, execution and stop. The signal handler only
 * puts a byte into a pipe; ProcessRequests reads it later on the module's own thread, where OnStop
 * can do ordinary work. Reports go out only if connectToManager finds that a manager spawned this
 * very process.
 */
#include "platform/ServiceApplication.h"

#include "platform/TextEncoding.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <unistd.h>

namespace vesk::platform {

namespace fs = std::filesystem;

namespace {

// The self-pipe that turns SIGTERM and SIGINT into a stop request.
int gStopPipe[2] = {-1, -1};

// Restores errno because the handler may interrupt code about to read it. The pipe is
// non-blocking, so when it is full the byte is dropped instead of hanging the handler, and the
// bytes already there still request the stop.
void onStopSignal(int) {
  const int saved = errno;
  const char byte = 1;
  (void)::write(gStopPipe[1], &byte, 1);
  errno = saved;
}

void installStopSignals() {
  if (gStopPipe[0] < 0 && ::pipe2(gStopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::runtime_error("cannot create the stop pipe");
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
}

bool drainStopPipe() {
  bool any = false;
  char buf[64];
  // Reads until the pipe is empty, so several signals close together become one stop request.
  while (::read(gStopPipe[0], buf, sizeof buf) > 0)
    any = true;
  return any;
}

bool isSwitch(const std::string &arg, const char *word) {
  if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/' && arg[0] != '\\')) return false;
  // "/INSTALL" loses its first character and matches "install"; a bare "install" has no prefix and
  // is no switch.
  return SameTextAscii(std::string_view(arg).substr(1), word);
}

bool sameName(const std::string &a, const std::string &b) {
  try {
    return TServiceManager::ServiceKey(a) == TServiceManager::ServiceKey(b);
  } catch (const EServiceError &) {
    // An invalid name in the environment counts as no match instead of ending the run.
    return false;
  }
}

} // namespace

TServiceModule::TServiceModule(std::string name, std::string displayName, ServiceStartType startType)
    : name_(std::move(name)), displayName_(std::move(displayName)), startType_(startType) {}

void TServiceModule::connectToManager() {
  const char *name = std::getenv(kServiceNameEnv);
  const char *folder = std::getenv(kServiceDatabaseEnv);
  if (name == nullptr || folder == nullptr || !sameName(name, name_)) return;
  TServiceManager manager{fs::path(folder)};
  // The variables are inherited by every child; only the process the manager spawned reports.
  const auto process = manager.OpenProcess(name_);
  // Start writes the run file before it lets this process exec, so the recorded pid is there to
  // compare.
  if (process && process->Pid() == ::getpid())
    reporter_ = std::make_unique<TServiceStatusReporter>(manager.StatusFile(name_));
  ::unsetenv(kServiceNameEnv);
}

void TServiceModule::ReportStatus(ServiceState state) {
  if (reporter_) reporter_->Report(state);
}

void TServiceModule::ProcessRequests(bool waitForRequest) {
  while (!terminated_) {
    pollfd p{gStopPipe[0], POLLIN, 0};
    const int rc = ::poll(&p, 1, waitForRequest ? -1 : 0);
    // SA_RESTART does not cover poll(), so a signal shows up as EINTR; the next pass finds the
    // byte.
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return;
    if (!drainStopPipe()) continue;
    ReportStatus(ServiceState::StopPending);
    bool stopped = true;
    OnStop(stopped);
    if (stopped) {
      terminated_ = true;
    } else {
      ReportStatus(ServiceState::Running);
    }
    // One request per call, accepted or refused; OnExecute calls again until Terminated().
    return;
  }
}

void TServiceModule::OnExecute() {
  while (!Terminated())
    ProcessRequests(true);
}

int TServiceModule::Run() {
  // Comes first so that a signal during OnStart waits in the pipe until ProcessRequests reads it.
  installStopSignals();
  if (!reporter_) connectToManager();
  ReportStatus(ServiceState::StartPending);
  bool started = true;
  try {
    OnStart(started);
  } catch (const std::exception &e) {
    std::cerr << name_ << ": start failed: " << e.what() << std::endl;
    started = false;
  }
  if (!started) {
    ReportStatus(ServiceState::Stopped);
    return 1;
  }
  ReportStatus(ServiceState::Running);
  int code = 0;
  try {
    OnExecute();
  } catch (const std::exception &e) {
    std::cerr << name_ << ": " << e.what() << std::endl;
    code = 1;
  }
  ReportStatus(ServiceState::Stopped);
  return code;
}

int RunServiceApplication(int argc, char **argv, TServiceModule &module) {
  bool install = false, uninstall = false, silent = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    install = install || isSwitch(arg, "install");
    uninstall = uninstall || isSwitch(arg, "uninstall");
    silent = silent || isSwitch(arg, "silent");
  }
  try {
    if (install || uninstall) {
      TServiceManager manager;
      // With both switches given, install wins.
      if (install) {
        TServiceRecord record;
        record.Name = module.Name();
        record.DisplayName = module.DisplayName();
        record.Executable = fs::read_symlink("/proc/self/exe");
        record.StartType = module.StartType();
        manager.Install(record);
        module.AfterInstall();
        if (!silent) std::cout << "Service installed successfully" << std::endl;
      } else {
        // Runs while the record still exists; an exception here leaves the service installed.
        module.BeforeUninstall();
        manager.Uninstall(module.Name());
        if (!silent) std::cout << "Service uninstalled successfully" << std::endl;
      }
      return 0;
    }
    return module.Run();
  } catch (const std::exception &e) {
    std::cerr << module.Name() << ": " << e.what() << std::endl;
    return 1;
  }
}

} // namespace vesk::platform
