#pragma once
// TVESK_MaintenanceService: the maintenance service's module. As a service it does nothing but own
// the listener thread (TTCPServerThread); every job comes from a client request. Each start renews
// the service's entry in the services guardian's list, its description and its event source; the
// installation does the same and logs it, the uninstallation removes the entry and the source.
// Before the listener starts, the start brings back what the jobs of a killed service left behind.
// Every job's notification mail goes through the mail unit (SendMail).
//
// A system shutdown reaches the service as SIGTERM, which is a stop request here.
//
// Threads: the module's operations run on the thread that runs it (RunServiceApplication); the
// listener thread and its connection threads are joined when the listener stops. Raises from
// OnStart: the listener's port conversion error and the key store's errors of the registration
// steps (the start then fails).

#include "platform/ServiceApplication.h"
#include "service/protocol/VESK_Maintenance.Service.TCPServer.h"

#include <functional>
#include <string>

namespace vesk::service {

class TVESK_MaintenanceService : public platform::TServiceModule {
public:
  TVESK_MaintenanceService();
  ~TVESK_MaintenanceService() override;

  static constexpr const char *ServiceName = "VESK_MaintenanceService";
  static constexpr const char *GuardianGUID = "{821A25B7-B901-4389-8979-E459039413C6}";
  static constexpr const char *Description =
      "Der VESK-Wartungsservice führt Wartungsaufgaben wie Sicherungen, Rücksicherungen, "
      "Reorganisationen uvm. an den VESK-Datenbanken aus.";

  // The entry in the services guardian's list: state 1, properties 3.
  static void RegisterService();
  static void UnRegisterService();

  // Brings back what jobs of a killed service left (TDSServer_JobLeftovers) and logs each step.
  void CleanUpAfterKilledJobs();
  void StartTCPServer();
  void StopTCPServer();
  TTCPServerThread *TCPServer() const { return FTCPServer.get(); }

protected:
  void AfterInstall() override;
  void BeforeUninstall() override;
  void OnStart(bool &started) override;
  void OnExecute() override;
  void OnStop(bool &stopped) override;

private:
  base::TThreadPtr<TTCPServerThread> FTCPServer;
};

// The settings program: runs the settings window until it closes and returns the exit code. The
// program's main passes it in (settings/, Qt), so that this unit stays free of any window code.
using TSettingsProgram = std::function<int(int &argc, char **argv)>;

// The program entry of VESK_Maintenance_Service: the settings mode ("CONFIGSERVER",
// "CONFIGSERVICE") runs SettingsProgram (without one it says that the settings program is not part
// of this build and returns 2), the guardian registration tool ("VESKREG", "VESKUNREG"), otherwise
// the service application with its own switches. Returns the exit code.
int ProgramEntry(int argc, char **argv, const TSettingsProgram &SettingsProgram = {});

} // namespace vesk::service
