#include "service/VESK_Maintenance.Service.MAIN.h"

#include "config/VESK_Services.Helpers.Service.h"
#include "config/VESK_Services.Tools.h"
#include "platform/EventLog.h"
#include "platform/KeyTexts.h"
#include "service/jobs/TDSServer_Custom.h"
#include "service/jobs/TDS_Server_CustomZipFile.h"
#include "service/jobs/VESK_Maintenance.Service.JobLeftovers.h"
#include "service/jobs/VESK_Maintenance.Service.SendMail.h"

#include <chrono>
#include <exception>
#include <iostream>
#include <thread>
#include <vector>

namespace vesk::service {

using config::TVESK_Services_ServiceHelper;
using config::TVESK_Services_Tools;

TVESK_MaintenanceService::TVESK_MaintenanceService()
    : platform::TServiceModule(ServiceName, ServiceName, platform::ServiceStartType::Manual) {
  SetDisplayName(ServiceName);
}

TVESK_MaintenanceService::~TVESK_MaintenanceService() = default;

void TVESK_MaintenanceService::RegisterService() {
  TVESK_Services_ServiceHelper::RegisterInServicesGuardian(ServiceName, GuardianGUID, 1, 3);
}

void TVESK_MaintenanceService::UnRegisterService() {
  TVESK_Services_ServiceHelper::UnregisterFromServicesGuardian(GuardianGUID);
}

void TVESK_MaintenanceService::AfterInstall() {
  const TVESK_Services_ServiceHelper helper(*this);
  helper.SetServiceDescription(Description);
  helper.SetEventSource("");
  platform::LogEvent(Name(), platform::EventType::Information, DisplayName() + " installed");
  RegisterService();
}

void TVESK_MaintenanceService::BeforeUninstall() {
  UnRegisterService();
  platform::LogEvent(Name(), platform::EventType::Warning, "Uninstall " + DisplayName());
  TVESK_Services_ServiceHelper(*this).DeleteEventSource();
}

void TVESK_MaintenanceService::OnStart(bool &started) {
  // Every value of the key file exists from the first start on: a copy of it made now gives a second
  // installation the values that this one will use.
  platform::KeyTexts().CreateMissing(platform::DeploymentKeyTexts);
  CleanUpAfterKilledJobs();
  StartTCPServer();
  started = true;
}

void TVESK_MaintenanceService::OnExecute() {
  while (!Terminated()) {
    ProcessRequests(false);
    for (int i = 0; i < 20 && !Terminated(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void TVESK_MaintenanceService::OnStop(bool &stopped) {
  StopTCPServer();
  stopped = true;
}

void TVESK_MaintenanceService::CleanUpAfterKilledJobs() {
  // Before the first request: what is left now can only be left by jobs of a killed service.
  TDSServer_JobLeftovers::CleanUpAfterKilledJobs(
      TDSServer_Custom::DSServerInfo(), [this](const std::string &line) {
        platform::LogEvent(Name(), platform::EventType::Warning, "Start-up clean-up: " + line);
      });
}

void TVESK_MaintenanceService::StartTCPServer() {
  RegisterService();
  const TVESK_Services_ServiceHelper helper(*this);
  helper.SetServiceDescription(Description);
  helper.SetEventSource("");
  if (!FTCPServer) FTCPServer = base::NewThread<TTCPServerThread>(true, Name());
  FTCPServer->Start();
}

void TVESK_MaintenanceService::StopTCPServer() {
  // Freeing the listener stops it within a tick and closes its connections.
  FTCPServer.reset();
  platform::LogEvent(Name(), platform::EventType::Information, "VESK_MaintenanceService stop");
}

int ProgramEntry(int argc, char **argv, const TSettingsProgram &SettingsProgram) {
  // The switches come from argv: the tools' reading of /proc/self/cmdline finds no parameters.
  const std::vector<std::string> params(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto mode = [&params](const char *aSwitch) {
    return TVESK_Services_Tools::FindCmdLineSwitch(params, aSwitch);
  };
  try {
    if (mode("CONFIGSERVER") || mode("CONFIGSERVICE")) {
      if (SettingsProgram) return SettingsProgram(argc, argv);
      std::cerr << "Das Einstellungsprogramm ist in dieser Version noch nicht enthalten "
                   "(CONFIGSERVICE / CONFIGSERVER)."
                << std::endl;
      return 2;
    }
    if (mode("VESKREG")) {
      TVESK_MaintenanceService::RegisterService();
      return 0;
    }
    if (mode("VESKUNREG")) {
      TVESK_MaintenanceService::UnRegisterService();
      return 0;
    }
    TDS_Server_ZipForgeFile::Register();
    // The notification mail of every job goes out through the mail unit, with the settings file's
    // SMTP settings and recipients.
    TDSServer_CustomAction::SetNotificationSender(
        [](const std::string &Subject, const std::vector<std::string> &Body, bool HighPriority) {
          SendMail(Subject, Body, HighPriority);
        });
    // The main thread's settings object exists from the start, as every thread's does on first use.
    TDSServer_Custom::DSServerInfo();
    TVESK_MaintenanceService module;
    return platform::RunServiceApplication(argc, argv, module);
  } catch (const std::exception &e) {
    std::cerr << TVESK_MaintenanceService::ServiceName << ": " << e.what() << std::endl;
    return 1;
  }
}

} // namespace vesk::service
