#pragma once
// The guardian's monitor and workers.
//
// The monitor (TVESK_Services_Guardian_MainThread) reads the monitored-services list every half
// second and keeps one worker per entry whose State is exactly 1. A worker
// (TVESK_Services_Guardian_WorkerThread) tries once a second to start its service when it is neither
// running nor starting, applying a waiting ".upd" update first; its Terminate stops the service
// (killing its process when bit 0 of the entry's Properties is set). An entry switched off or removed
// loses its worker; an entry that the load skips as damaged keeps the worker it has.
//
// Ownership: the monitor's table owns the workers. Whoever removes a worker terminates it (which
// stops its service on the remover's thread) and then joins and frees it; no thread frees itself.
// The table is guarded by one lock, held for a whole pass and for a whole clear, service stops
// included. A worker holds its own lock around each start attempt and around its stop, so a stop
// never overtakes a start that is under way and a service started last is stopped in the end.
//
// Event-log entries go to the module's log (see TVESK_Service_Thread); nothing here raises.

#include "guardian/VESKServicesGuardian.CustomThread.h"
#include "platform/Guid.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vesk::guardian {

class TVESK_Services_Guardian_WorkerThread : public TVESK_ServicesGuardian_CustomThread {
public:
  // Reads the entry's name and Properties now (an entry that is gone leaves the name empty); later
  // changes reach only a new worker. Created suspended.
  TVESK_Services_Guardian_WorkerThread(platform::TServiceModule *aService, const platform::TGUID &aGUID);
  ~TVESK_Services_Guardian_WorkerThread() override;

  const platform::TGUID &GUID() const { return FGUID; }
  const std::string &ServiceName() const { return FServiceName; }
  uint32_t ServiceProperties() const { return FServiceProperties; }

protected:
  void StateChanged(bool) override {}
  void BeforeTerminate() override;
  void InternalExecute() override;

private:
  void startAttempt();

  platform::TGUID FGUID;
  std::string FServiceName;
  uint32_t FServiceProperties = 0;
  std::mutex FStartStopLock;
};

class TVESK_Services_Guardian_MainThread : public TVESK_ServicesGuardian_CustomThread {
public:
  class TUniqueGUIDList {
  public:
    void AddGUID(const platform::TGUID &aGUID);
    bool Contains(const platform::TGUID &aGUID) const;
    const std::vector<platform::TGUID> &Items() const { return FItems; }

  private:
    std::vector<platform::TGUID> FItems;
  };

  // GUID to worker, in the order the workers were entered. Removing a worker (Remove, Clear, the
  // destructor) terminates, joins and frees it, one after the other.
  class TWorkerThreads {
  public:
    using TWorker = base::TThreadPtr<TVESK_Services_Guardian_WorkerThread>;
    TWorkerThreads() = default;
    ~TWorkerThreads() { Clear(); }
    TWorkerThreads(const TWorkerThreads &) = delete;
    TWorkerThreads &operator=(const TWorkerThreads &) = delete;

    // Enters the worker under its GUID and starts it.
    void AddWorkerThread(const platform::TGUID &aGUID, TWorker aWorker);
    bool Contains(const platform::TGUID &aGUID) const;
    std::vector<platform::TGUID> GUIDs() const;
    bool Empty() const { return FItems.empty(); }
    void Remove(const platform::TGUID &aGUID);
    void Clear();

  private:
    std::vector<std::pair<platform::TGUID, TWorker>> FItems;
  };

  explicit TVESK_Services_Guardian_MainThread(platform::TServiceModule *aService);
  ~TVESK_Services_Guardian_MainThread() override;

  // The GUIDs that have a worker now (waits while a pass or a clear runs).
  std::vector<platform::TGUID> WorkerGUIDs();

protected:
  void StateChanged(bool) override {}
  void BeforeTerminate() override;
  void InternalExecute() override;

  void UpdateWorkerThreads();
  TWorkerThreads::TWorker CreateWorkerThread(const platform::TGUID &aGUID);
  void Clear();

private:
  std::mutex FWorkerThreadsLock;
  TWorkerThreads FWorkerThreads;
};

} // namespace vesk::guardian
