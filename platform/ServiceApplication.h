#pragma once
// The service side of the service layer: a service program derives a module from TServiceModule and
// hands it to RunServiceApplication from main().
//
// Started by TServiceManager, the program reports its states into the service database (start
// pending, running, stop pending, stopped) and takes SIGTERM and SIGINT as the stop request. Started
// any other way it runs the same steps in the foreground without reports, and SIGTERM and SIGINT stop
// it all the same. The switches "install" and "uninstall" (after "-", "/" or "\", any case; "silent"
// drops the messages) enter the running executable in the service database or remove it.
//
// Sequence of a run: OnStart (started = false or an exception ends the run), OnExecute on the calling
// thread until it returns, then the stopped report. The default OnExecute waits in ProcessRequests
// until a stop request has been accepted. A stop request is handled inside ProcessRequests: it reports
// stop pending and calls OnStop; with stopped = true, Terminated() turns true, otherwise the service
// reports running again.
//
// One module per process: it installs process-wide signal handlers while it runs. Its operations are
// called on the thread that runs RunServiceApplication; Terminated() may be read from any thread.

#include "platform/ServiceManager.h"

#include <atomic>
#include <memory>
#include <string>

namespace vesk::platform {

class TServiceModule {
public:
  TServiceModule(std::string name, std::string displayName,
                 ServiceStartType startType = ServiceStartType::Manual);
  virtual ~TServiceModule() = default;
  TServiceModule(const TServiceModule &) = delete;
  TServiceModule &operator=(const TServiceModule &) = delete;

  const std::string &Name() const { return name_; }
  const std::string &DisplayName() const { return displayName_; }
  void SetDisplayName(const std::string &displayName) { displayName_ = displayName; }
  ServiceStartType StartType() const { return startType_; }

  // True when the service manager started this process for this module.
  bool RunsAsService() const { return reporter_ != nullptr; }
  bool Terminated() const { return terminated_.load(); }
  // Handles a pending stop request; with waitForRequest blocks until one arrives (or Terminated()).
  void ProcessRequests(bool waitForRequest);
  // Writes a status report; nothing happens in the foreground. Raises EServiceError.
  void ReportStatus(ServiceState state);

  // The whole run as described above; returns the exit code (0 after a clean stop).
  int Run();

protected:
  virtual void OnStart(bool &started) { started = true; }
  virtual void OnExecute();
  virtual void OnStop(bool &stopped) { stopped = true; }
  virtual void AfterInstall() {}
  virtual void BeforeUninstall() {}

private:
  friend int RunServiceApplication(int argc, char **argv, TServiceModule &module);
  void connectToManager();

  std::string name_;
  std::string displayName_;
  ServiceStartType startType_;
  std::unique_ptr<TServiceStatusReporter> reporter_;
  std::atomic<bool> terminated_{false};
};

// Runs the program as the given service: install / uninstall when the switches say so, else Run().
// Returns the exit code for main(). Exceptions of the module's steps are written to stderr (the
// service's log) and give exit code 1.
int RunServiceApplication(int argc, char **argv, TServiceModule &module);

} // namespace vesk::platform
