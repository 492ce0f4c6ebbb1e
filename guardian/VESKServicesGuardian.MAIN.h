#pragma once
// TVESK_Services_Guardian: the guardian's service module ("VESK_Services_Guardian", started
// automatically). Its start renews the service's description and event source (a failing source
// registration is ignored), logs "<name> start" and starts the monitor thread; its stop terminates
// the monitor, which stops every monitored service one after another, joins it and logs
// "<name> stop" before the stop is reported.
//
// Threads: StartMonitoring and StopMonitoring run on the thread that runs the module (tests call
// them directly); the monitor is joined at the latest when the module is destroyed. Nothing raises.

#include "guardian/VESKServicesGuardian.Threads.h"
#include "platform/ServiceApplication.h"

namespace vesk::guardian {

class TVESK_Services_Guardian : public platform::TServiceModule {
public:
  static constexpr const char *ServiceName = "VESK_Services_Guardian";
  static constexpr const char *Description = "Überwacht die Ausführung der einzelnen VESK-Services.";

  TVESK_Services_Guardian();
  ~TVESK_Services_Guardian() override;

  void StartMonitoring();
  void StopMonitoring();
  TVESK_Services_Guardian_MainThread *MonitoringThread() const { return FMonitoringThread.get(); }

protected:
  // Refuses to start (a message, exit 1) while the installed guardian service runs and this process
  // was not started by the service manager.
  void OnStart(bool &started) override;
  void OnStop(bool &stopped) override;

private:
  bool InstalledGuardianRuns() const;
  base::TThreadPtr<TVESK_Services_Guardian_MainThread> FMonitoringThread;
};

} // namespace vesk::guardian
