#pragma once
// TDSServer_JobLeftovers: what a job leaves behind when the service is killed in the middle of it,
// and the clean-up at the next start.
//
// A job records, before it acts, each database it shuts down and each file it creates beside a
// database (restore files, staged copies, the kept old files of a swap); it forgets the record once
// the database is back online or the file is gone. The records live in the machine key store, so
// they survive a SIGKILL. At start the service (CleanUpAfterKilledJobs) brings every recorded
// database back online, gives back every recorded update lock, removes every recorded file and
// working folder, the hidden partial files of unfinished copies in the backup folders, the key
// store's temporary files and the internal user of an online probe that this installation recorded,
// and logs each of these.
//
// Threads: any thread; the key store serialises the writes. Errors: Record* raise
// platform::EKeyStoreError when the record cannot be written (the caller must then not act);
// Forget and the clean-up never raise.

#include "platform/GlobalMutex.h"

#include <functional>
#include <string>
#include <vector>

namespace vesk::service {

class TDSServer_Information;

// Holds the machine-wide lock of the online probe's internal user for its life: the user is one
// name for the whole machine, and whoever adds or removes it holds this lock.
class TInternalUserProbeLock : public platform::GlobalMutexLock {
public:
  TInternalUserProbeLock() : GlobalMutexLock("VESK_Maintenance_InternalUserProbe") {}
};

class TDSServer_JobLeftovers {
public:
  // The record's identity, to pass to Forget.
  static std::string RecordShutdown(const std::string &AServer, const std::string &ADatabaseFile);
  static std::string RecordFile(const std::string &AFileName);
  // A job's working folder: removed with all it holds.
  static std::string RecordFolder(const std::string &AFolder);
  // The update lock of a database (its connection "server:file" and lock procedure): given back at
  // start by running the procedure with 0.
  static std::string RecordUpdateLock(const std::string &AConnection, const std::string &ALockProcedure);
  // The probe's internal database user, recorded before it is added: only a start whose own record
  // says so removes that user (another installation on the same server may be probing with it).
  static std::string RecordProbeUser();
  static void Forget(const std::string &ARecord);

  struct TShutdownRecord {
    std::string Id, Server, DatabaseFile;
  };
  static std::vector<TShutdownRecord> RecordedShutdowns();
  static std::vector<std::string> RecordedFiles();
  static std::vector<std::string> RecordedFolders();
  struct TUpdateLockRecord {
    std::string Id, Connection, LockProcedure;
  };
  static std::vector<TUpdateLockRecord> RecordedUpdateLocks();
  static bool ProbeUserRecorded();

  using TLogProc = std::function<void(const std::string &Line)>;
  // Everything above, with the settings of AInfo (temporary root, alias folders, database user).
  static void CleanUpAfterKilledJobs(TDSServer_Information &AInfo, const TLogProc &ALog);

  // Removes a file of a folder that the database server can write: a link or a non-regular entry
  // is removed as the entry itself, never followed. True when the entry is gone.
  static bool RemoveEntry(const std::string &AFileName);

  static constexpr const char *RecordsKey = "SOFTWARE\\VESK Software\\VESK_MaintenanceService\\Jobs";
};

} // namespace vesk::service
