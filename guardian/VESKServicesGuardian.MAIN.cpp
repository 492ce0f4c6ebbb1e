/*
 * Connects the guardian to the service framework: OnStart refuses or starts the monitoring thread,
 * OnStop ends it and waits for it. FMonitoringThread is the state both share. Log entries mark the
 * start and the stop.
 */
#include "guardian/VESKServicesGuardian.MAIN.h"

#include "config/VESK_Services.Helpers.Service.h"
#include "platform/EventLog.h"
#include "platform/ServiceManager.h"

#include <iostream>

namespace vesk::guardian {

TVESK_Services_Guardian::TVESK_Services_Guardian()
    : platform::TServiceModule(ServiceName, ServiceName, platform::ServiceStartType::Automatic) {
  SetDisplayName(ServiceName);
}

TVESK_Services_Guardian::~TVESK_Services_Guardian() = default;

void TVESK_Services_Guardian::StartMonitoring() {
  const config::TVESK_Services_ServiceHelper helper(*this);
  helper.SetServiceDescription(Description);
  try {
    config::TVESK_Services_ServiceHelper::SetEventSource(Name(), "", 1, 7);
  } catch (const std::exception &) {
    // without the right to register the source the entries are written all the same
  }
  platform::LogEvent(Name(), platform::EventType::Information, Name() + " start");
  // The thread object is created on the first start and kept in the member, where StopMonitoring
  // finds it.
  if (!FMonitoringThread) FMonitoringThread = base::NewThread<TVESK_Services_Guardian_MainThread>(this);
  FMonitoringThread->Start();
}

void TVESK_Services_Guardian::StopMonitoring() {
  // A thread that has already been terminated or has finished is not told to stop again, but it is
  // still waited for below.
  if (FMonitoringThread && !FMonitoringThread->Terminated() && !FMonitoringThread->Finished()) {
    FMonitoringThread->Terminate(); // stops every monitored service on this thread
    // A status report that fails must not keep the code from reaching WaitFor.
    try {
      ReportStatus(platform::ServiceState::StopPending);
    } catch (const std::exception &) {
    }
  }
  if (FMonitoringThread) FMonitoringThread->WaitFor();
  platform::LogEvent(Name(), platform::EventType::Information, Name() + " stop");
}

bool TVESK_Services_Guardian::InstalledGuardianRuns() const {
  // As a service this process would find its own entry in the service manager, not stopped, and
  // refuse to start.
  if (RunsAsService()) return false;
  try {
    const platform::TServiceManager manager;
    // Exists is asked first, so the status is queried only for an installed service. Any state but
    // Stopped counts as running, StopPending included.
    return manager.Exists(ServiceName) &&
           manager.QueryStatus(ServiceName).State != platform::ServiceState::Stopped;
  } catch (const platform::EServiceError &) {
    // If the service manager cannot answer, the guardian is taken as not running and the start
    // goes ahead.
    return false;
  }
}

void TVESK_Services_Guardian::OnStart(bool &started) {
  // Two guardians would fight over every monitored service.
  if (InstalledGuardianRuns()) {
    std::cerr << Name()
              << ": Der Dienst läuft bereits, ein zweiter Guardian wird nicht gestartet "
                 "(die Schalter zeigt /HELP)."
              << std::endl;
    started = false;
    return;
  }
  StartMonitoring();
  started = true;
}

void TVESK_Services_Guardian::OnStop(bool &stopped) {
  StopMonitoring();
  stopped = true;
}

} // namespace vesk::guardian
