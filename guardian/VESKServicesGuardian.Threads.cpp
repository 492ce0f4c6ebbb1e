/*
 * Keeps the set of running workers equal to the set of services to be monitored, and keeps each
 * worker's service started until that worker is terminated. The monitor's loop compares the
 * settings with its table in UpdateWorkerThreads, and the table starts, stops and frees the
 * workers. Two kinds of lock order the work: the monitor's lock covers the table, and a worker's
 * lock covers the starting and stopping of its service. Stopping runs from BeforeTerminate, on the
 * thread that calls Terminate, so removing a worker takes as long as its service needs to stop.
 */
#include "guardian/VESKServicesGuardian.Threads.h"

#include "config/VESKServicesGuardian.Common_Settings.h"
#include "config/VESK_Services.Tools.h"

#include <algorithm>

namespace vesk::guardian {

using config::TVESK_Services_Tools;

// ---- worker ------------------------------------------------------------------------------------

TVESK_Services_Guardian_WorkerThread::TVESK_Services_Guardian_WorkerThread(platform::TServiceModule *aService,
                                                                           const platform::TGUID &aGUID)
    : TVESK_ServicesGuardian_CustomThread(aService, "TVESK_Services_Guardian_WorkerThread"), FGUID(aGUID) {
  const auto settings = config::GetCommonSettings(true);
  const auto items = settings->GetServiceItems();
  const int index = items->IndexOfGUID(FGUID);
  // For an entry that is gone, the name stays empty and the properties stay 0.
  if (index >= 0) {
    const auto item = items->GetItem(index);
    FServiceName = item->GetServiceName();
    FServiceProperties = static_cast<uint32_t>(item->GetProperties());
  }
}

TVESK_Services_Guardian_WorkerThread::~TVESK_Services_Guardian_WorkerThread() {
  // Joined here, while the members and overrides of this class still exist; the running thread
  // uses both.
  StopAndJoin();
}

void TVESK_Services_Guardian_WorkerThread::startAttempt() {
  // Taken before the Terminating check, so that no stop can slip in between the check and the
  // start.
  std::lock_guard guard(FStartStopLock);
  if (Terminating()) return; // the stop has begun: starting now would leave the service running
  try {
    TVESK_Services_Tools::ServiceStart(
        FServiceName, {}, [this] { TVESK_Services_Tools::CheckServiceUpdate(FServiceName); },
        [this] { EventLog_Information(FServiceName + " started", "", ""); });
  } catch (const std::exception &e) {
    // A failed start is only logged; the loop tries again after its pause.
    EventLog_Error(FServiceName + " starting failed with and Exception", ExceptionClassName(e), e.what());
  }
}

void TVESK_Services_Guardian_WorkerThread::InternalExecute() {
  while (!Terminated() && !Terminating()) {
    startAttempt();
    // The pause lies outside FStartStopLock, so a stop need not wait for it.
    SleepFor(1000);
  }
}

void TVESK_Services_Guardian_WorkerThread::BeforeTerminate() {
  {
    // Waits for a start attempt under way, so the service it starts is the one stopped here.
    std::lock_guard guard(FStartStopLock);
    try {
      // Bit 0 decides on killing: properties 3 give true, properties 2 give false.
      TVESK_Services_Tools::ServiceStop(FServiceName, {}, (FServiceProperties & 1u) != 0, {},
                                        [this] { EventLog_Information(FServiceName + " stopped", "", ""); });
    } catch (const std::exception &e) {
      // Caught here so that the base class's BeforeTerminate still runs after a failed stop.
      EventLog_Error(FServiceName + " stopping failed with and Exception", ExceptionClassName(e), e.what());
    }
  }
  TVESK_ServicesGuardian_CustomThread::BeforeTerminate();
}

// ---- the monitor's lists -----------------------------------------------------------------------

void TVESK_Services_Guardian_MainThread::TUniqueGUIDList::AddGUID(const platform::TGUID &aGUID) {
  // A duplicate is dropped and the first one keeps its place, so a GUID listed twice gets one
  // worker.
  if (!Contains(aGUID)) FItems.push_back(aGUID);
}

bool TVESK_Services_Guardian_MainThread::TUniqueGUIDList::Contains(const platform::TGUID &aGUID) const {
  return std::find(FItems.begin(), FItems.end(), aGUID) != FItems.end();
}

void TVESK_Services_Guardian_MainThread::TWorkerThreads::AddWorkerThread(const platform::TGUID &aGUID,
                                                                         TWorker aWorker) {
  // Entered before it is started, so a running worker already has its owner in the table.
  FItems.emplace_back(aGUID, std::move(aWorker));
  FItems.back().second->Start();
}

bool TVESK_Services_Guardian_MainThread::TWorkerThreads::Contains(const platform::TGUID &aGUID) const {
  return std::any_of(FItems.begin(), FItems.end(), [&](const auto &item) { return item.first == aGUID; });
}

std::vector<platform::TGUID> TVESK_Services_Guardian_MainThread::TWorkerThreads::GUIDs() const {
  // A copy, which lets the caller remove workers while walking through the GUIDs.
  std::vector<platform::TGUID> guids;
  for (const auto &item : FItems)
    guids.push_back(item.first);
  return guids;
}

namespace {

void terminateAndFree(TVESK_Services_Guardian_MainThread::TWorkerThreads::TWorker worker) {
  worker->Terminate(); // stops the service on this thread
  worker.reset();      // joins and frees
}

} // namespace

void TVESK_Services_Guardian_MainThread::TWorkerThreads::Remove(const platform::TGUID &aGUID) {
  const auto it =
      std::find_if(FItems.begin(), FItems.end(), [&](const auto &item) { return item.first == aGUID; });
  if (it == FItems.end()) return;
  // Moved out before the erase, which destroys the table's element and makes the iterator invalid.
  TWorker worker = std::move(it->second);
  FItems.erase(it);
  terminateAndFree(std::move(worker));
}

void TVESK_Services_Guardian_MainThread::TWorkerThreads::Clear() {
  // Takes the front entry each time, so services entered as A, B, C are stopped in that order.
  while (!FItems.empty()) {
    TWorker worker = std::move(FItems.front().second);
    FItems.erase(FItems.begin());
    terminateAndFree(std::move(worker));
  }
}

// ---- monitor -----------------------------------------------------------------------------------

TVESK_Services_Guardian_MainThread::TVESK_Services_Guardian_MainThread(platform::TServiceModule *aService)
    : TVESK_ServicesGuardian_CustomThread(aService, "TVESK_Services_Guardian_MainThread") {}

TVESK_Services_Guardian_MainThread::~TVESK_Services_Guardian_MainThread() {
  // The thread first, then the workers it may still be entering.
  StopAndJoin();
  Clear();
}

std::vector<platform::TGUID> TVESK_Services_Guardian_MainThread::WorkerGUIDs() {
  std::lock_guard guard(FWorkerThreadsLock);
  return FWorkerThreads.GUIDs();
}

void TVESK_Services_Guardian_MainThread::InternalExecute() {
  while (!Terminated() && !Terminating()) {
    UpdateWorkerThreads();
    SleepFor(500);
  }
  // Covers the case that the loop ends by itself; after an earlier clear it finds an empty table
  // and does nothing.
  Clear();
}

void TVESK_Services_Guardian_MainThread::BeforeTerminate() {
  TVESK_ServicesGuardian_CustomThread::BeforeTerminate();
  // Waits for a pass under way, because Clear needs the same lock, and then stops the workers on
  // the calling thread.
  Clear();
}

void TVESK_Services_Guardian_MainThread::UpdateWorkerThreads() {
  std::lock_guard guard(FWorkerThreadsLock);
  // Checked again under the lock: a pass that waited here while the table was being cleared must
  // not enter new workers.
  if (Terminating()) return;
  const std::string name = Service() != nullptr ? Service()->Name() : std::string();
  try {
    TUniqueGUIDList monitored;
    TUniqueGUIDList damaged;
    {
      // The block ends the use of the settings before any worker is stopped, which can take long.
      const auto settings = config::GetCommonSettings(true);
      const auto items = settings->GetServiceItems();
      for (int i = 0; i < items->GetCount(); ++i) {
        const auto item = items->GetItem(i);
        // Compares the whole value, not just bit 0: a State of 3 is not monitored.
        if (item->GetState() == 1) monitored.AddGUID(item->GetServiceGUID());
      }
      // A skipped entry may be one that is being written right now: its worker stays.
      for (const std::string &subKey : settings->SkippedSubKeys())
        if (const auto guid = platform::TGUID::FromString(subKey)) damaged.AddGUID(*guid);
    }
    // With workers A, B, C, monitored A, D and damaged B, this loop removes C; A and B stay, and
    // the next loop enters D.
    for (const auto &guid : FWorkerThreads.GUIDs())
      if (!monitored.Contains(guid) && !damaged.Contains(guid)) FWorkerThreads.Remove(guid);
    for (const auto &guid : monitored.Items())
      if (!FWorkerThreads.Contains(guid)) FWorkerThreads.AddWorkerThread(guid, CreateWorkerThread(guid));
  } catch (const std::exception &e) {
    // Ends this pass only; the next one reads the settings afresh. If reading them failed, the
    // table has not been touched.
    EventLog_Error(name, "Exception raised", e.what());
  }
}

TVESK_Services_Guardian_MainThread::TWorkerThreads::TWorker
TVESK_Services_Guardian_MainThread::CreateWorkerThread(const platform::TGUID &aGUID) {
  EventLog_Information(Service() != nullptr ? Service()->Name() : std::string(), "",
                       "starting monitoring thread for id: " + aGUID.ToString());
  // The worker comes back suspended; AddWorkerThread starts it once it is in the table.
  return base::NewThread<TVESK_Services_Guardian_WorkerThread>(Service(), aGUID);
}

void TVESK_Services_Guardian_MainThread::Clear() {
  // The mutex is not recursive, so this must not be called from within UpdateWorkerThreads, which
  // already holds it.
  std::lock_guard guard(FWorkerThreadsLock);
  // Keeps the message below from being logged again when a later clear finds nothing left.
  if (FWorkerThreads.Empty()) return;
  EventLog_Information(Service() != nullptr ? Service()->Name() : std::string(), "",
                       "stopping all monitored VESK services");
  FWorkerThreads.Clear();
}

} // namespace vesk::guardian
