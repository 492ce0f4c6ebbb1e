#pragma once
// Incremental backups of a product database over the server's nbackup service.
//
// TBackupOptions / TRestoreOptions: the options of one backup or restore job, each with a flat XML
// document (root "BackupOptions" / "RestoreOptions", one element per field) in the 8-bit text form
// of the backup documents (the UTF-8 bytes, each as one Windows-1252 character). OnChanged follows
// every change made through a setter, Assign or SetAsXML.
// TProgressDictionary: the percentage of a job as the mean of its steps' percentages; its updates
// and reports are serialised, so the job's thread and helper threads may share it.
// TFBDatabaseInfo: the database identifier (the client number of the generator GEN$VESK_MANDANTNR,
// else the database file's name up to its first point) and the VYR connection string kept in table
// MAND. Its statements name the generator and MAND only inside EXECUTE STATEMENT, so they run on
// databases that lack them; the written connection string is a statement parameter.
//
// TNBackup_VeskBackupService: one nbackup level file of a product database, named
// "L<level>_<yyyymmdd_hhnnsszzz>_<identifier>.BS", packed in place with its backup information as
// the archive comment, moved into the backup folder (below the identifier when asked). A level whose
// level below is missing from the history is lowered until it has one.
// TNBackup_VeskRestoreService: restores the chain that a level file's comment names. It checks the
// whole chain before it copies anything, restores into a new file beside the database and gives the
// database's place to it only after success, through OnSwapDatabase (which the job wires to the
// database action's swap; without it the restored file stays under RestoredDatabaseFile and the
// database is untouched).
// When the product database names a VYR database (MAND.CONNECTIONSTRING_TUVI), both take a level
// file of the same level in one run ("<name>.DS" beside "<name>.BS") and restore together; the VYR
// part runs on a thread of its own, through this machine's server when the VYR host is this
// machine (IsLocalVYR), else through the VYR host's maintenance service (CreateVYRClient, commands
// 42 and 43). The VYR part of a backup builds only on ".DS" files of the backup folder that this
// service took; a VYR part that fails (or whose host does not answer) is left out with its lines, and
// the product's level file stands, as a full backup stands without its VYR part. A failed VYR part
// of a restore calls it off before the product database (and a VYR database of this machine) is
// replaced; a chain without a VYR part keeps the given VYR connection string.
// Every nbackup request first passes TNBackup_Tools' check of its files (see there); the request
// itself goes through the virtual StartNBackupRequest.
//
// A component serves one job on the job's thread: create, set Params/options/events, Attach,
// ServiceStart, Detach. Raises ENBackupException, the server's EIBError, and the tools' errors.

#include "base/qv_Thread.h"
#include "firebird/IBX.FBServices.NBackup.h"
#include "service/jobs/VESK_Maintenance.Service.NBackup.Tools.h"
#include "service/jobs/VESK_Maintenance.Service.NBackup.Types.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vesk::config {
class IBackupInfo;
}

namespace vesk::service {

class IVESK_MaintenanceServices;

// The client of the maintenance service on the VYR host of a connection string: its host, and its
// port (3050 when it names none) plus 5.
std::shared_ptr<IVESK_MaintenanceServices> CreateVYRClient(const std::string &aConnectionString);
// Whether the maintenance service at the connection string's host is this machine's.
bool IsLocalVYR(const std::string &aConnectionString);

using TNotifyEvent = std::function<void(void *Sender)>;

class TCustomBackupRestoreOptions {
public:
  TCustomBackupRestoreOptions();
  virtual ~TCustomBackupRestoreOptions() = default;

  const std::string &WorkingDirectory() const { return FWorkingDirectory; }
  void SetWorkingDirectory(const std::string &Value);
  const std::string &DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const std::string &Value);
  std::string AsXML() const { return GetAsXML(); }
  void SetAsXML(const std::string &Value) { SetAsXMLText(Value); }
  TNotifyEvent OnChanged;

  // Copies the fields of the source's class when it is this class, else the base fields only.
  virtual void Assign(const TCustomBackupRestoreOptions &Source);

protected:
  virtual std::string GetAsXML() const = 0;
  virtual void SetAsXMLText(const std::string &Value) = 0;
  void Changed();

  std::string FWorkingDirectory;
  std::string FDatabaseName;
};

class TBackupOptions : public TCustomBackupRestoreOptions {
public:
  uint8_t CompressionMode() const { return FCompressionMode; }
  void SetCompressionMode(uint8_t Value);
  int32_t BackupLevel() const { return FBackupLevel; }
  void SetBackupLevel(int32_t Value);
  bool SuppressDatabaseTriggers() const { return FSuppressDatabaseTriggers; }
  void SetSuppressDatabaseTriggers(bool Value);
  const std::string &BackupDescription() const { return FBackupDescription; }
  void SetBackupDescription(const std::string &Value);
  const std::string &BackupName() const { return FBackupName; }
  void SetBackupName(const std::string &Value);
  const std::string &BackupDirectory() const { return FBackupDirectory; }
  void SetBackupDirectory(const std::string &Value);
  bool UseDatabaseIDSubStructure = true; // a plain field: writing it reports no change

  void Assign(const TCustomBackupRestoreOptions &Source) override;

protected:
  std::string GetAsXML() const override;
  void SetAsXMLText(const std::string &Value) override;

private:
  uint8_t FCompressionMode = 0;
  int32_t FBackupLevel = 0;
  bool FSuppressDatabaseTriggers = false;
  std::string FBackupDescription, FBackupName, FBackupDirectory;
};

class TRestoreOptions : public TCustomBackupRestoreOptions {
public:
  const std::string &BackupFile() const { return FBackupFile; }
  void SetBackupFile(const std::string &Value);
  const std::string &VYRConnectionString() const { return FVYRConnectionString; }
  void SetVYRConnectionString(const std::string &Value);
  bool ForceCloseConnections() const { return FForceCloseConnections; }
  void SetForceCloseConnections(bool Value);

  void Assign(const TCustomBackupRestoreOptions &Source) override;

protected:
  std::string GetAsXML() const override;
  void SetAsXMLText(const std::string &Value) override;

private:
  std::string FBackupFile, FVYRConnectionString;
  bool FForceCloseConnections = false;
};

class TProgressDictionary {
public:
  TBackupRestoreProgressEvent OnProgress;

  void InitProgress(const std::string &aKey);
  void UpdateProgress(const std::string &aKey, int64_t aPosition);
  void DeleteProgress(const std::string &aKey);
  void ReportProgress();
  void ReportDone();
  // The percentage ReportProgress hands out.
  int64_t Percentage() const;

private:
  mutable std::recursive_mutex FLock;
  std::map<std::string, int64_t> FItems;
};

class TFBDatabaseInfo : public vesk::firebird::TFB_CustomControlAndQueryService {
public:
  std::string DatabaseIdentifier();
  // Whether the identifier came from the product's generator.
  bool IsVeskDatabase();
  std::string VYRConnectionString();
  void SetVYRConnectionString(const std::string &Value);
  // Sets the column to NULL (the database names no VYR database).
  void ClearVYRConnectionString();

private:
  void writeVYRConnectionString(const std::optional<std::string> &Value);
  std::pair<std::string, bool> identifier();
};

// ---------------------------------------------------------------------------------------------

class TNBackup_CustomBackupService : public vesk::firebird::TFBNBak_CustomBackupService {
public:
  TNBackup_CustomBackupService();
  ~TNBackup_CustomBackupService() override;

  TBackupOptions &BackupOptions() { return *FBackupOptions; }
  void SetBackupOptions(const TBackupOptions &Value) { FBackupOptions->Assign(Value); }
  int32_t BackupLevel() const { return FBackupLevel; }
  bool DirectIO() const { return FDirectIO; }
  void SetDirectIO(bool Value) { FDirectIO = Value; }
  // The full path of the file the server writes.
  const std::string &NBackupFile() const { return vesk::firebird::TFBNBak_CustomBackupService::FBackupFile; }
  // The level file in the backup folder after a run.
  std::string BackupFileName() const;
  const TBackupRestoreProgressEvent &OnProgress() const { return FProgressDict->OnProgress; }
  void SetOnProgress(TBackupRestoreProgressEvent Value) { FProgressDict->OnProgress = std::move(Value); }
  TBackupRestoreStateEvent OnStateChanged;

  void ServiceStart() override;

protected:
  virtual std::shared_ptr<config::IBackupInfo> GetBackupInfo();
  virtual void BackupOptionsChanged();
  virtual void PrepareBackup();
  virtual void StartVYRBackup() {}
  virtual void WaitForVYRBackup() {}
  virtual void InitProgressSteps();
  virtual void RunBackup();
  virtual void CompressBackupFile() {}
  virtual void MoveBackupFile();
  virtual void FinishBackup();
  virtual void CleanupBackup();
  // Sends the prepared nbackup request and waits for the server (the seam of the tests).
  virtual void StartNBackupRequest();

  void DoStateChanged(TBackupRestoreState aState, const std::string &aInfo = {});
  // Packs the level file in place, encrypted, with the backup information as its comment.
  void PackLevelFile(uint8_t aCompressionMode);
  // Lowers aLevel while the history of the database at aConnection lacks an entry of the chain below.
  static int32_t AvailableLevel(int32_t aLevel, const std::string &aConnection,
                                const fb::TParamList &aParams);
  std::string DatabaseIdentifierText();
  // RDB$GUID and RDB$FILE_NAME of the newest history entry of the level; nullopt when none.
  std::optional<std::pair<std::string, std::string>> HistoryEntry(int32_t aLevel);
  // The entries (RDB$GUID, RDB$FILE_NAME) of levels 0 .. aLevel - 1 that a backup of aLevel builds on:
  // the newest of the level below, then each time the newest older one of the next level down.
  // Empty when the chain has a gap.
  std::vector<std::pair<std::string, std::string>> HistoryChain(int32_t aLevel);

  std::string FBackupFileBare; // bare name of this run's level file
  std::string FDatabaseIdentifier;
  std::unique_ptr<TBackupOptions> FBackupOptions;
  std::unique_ptr<TProgressDictionary> FProgressDict;
  std::string FWorkingDirectory;
  std::string FBackupDirectory;
};

// The VYR part of a product database's backup, on a thread of its own (started once, joined).
class TNBackup_VYRBackupService_Thread : public base::Tqv_Thread {
public:
  TNBackup_VYRBackupService_Thread() : base::Tqv_Thread(true, "TNBackup_VYRBackupService_Thread") {}
  ~TNBackup_VYRBackupService_Thread() override { TerminateAndWait(); }

  TBackupOptions BackupOptions;
  std::string BackupFile;
  bool DirectIO = true;
  std::string UserName, Password;
  // This machine's database server (a VYR database here is backed up by it).
  std::string ServerName;
  TBackupRestoreProgressEvent OnProgress;
  TBackupRestoreStateEvent OnStateChanged;
  TBackupRestore_Exception_Event OnException;
  // True before the start and after the end (also after a failure).
  bool Eof() const { return FEof; }

protected:
  void Execute() override;

private:
  std::atomic<bool> FEof{true};
};

class TNBackup_VeskBackupService : public TNBackup_CustomBackupService {
public:
  // The VYR connection string stored in the database; empty when it names none.
  std::string VYRConnection();
  // The failure of the VYR part, empty when it succeeded or did not run.
  const std::string &VYRError() const { return FVYRError; }

protected:
  std::shared_ptr<config::IBackupInfo> GetBackupInfo() override;
  void PrepareBackup() override;
  void StartVYRBackup() override;
  void WaitForVYRBackup() override;
  void InitProgressSteps() override;
  void CompressBackupFile() override;

private:
  // The level of both parts as the VYR part allows it; leaves the VYR part out (FVYRConnection
  // empty, one line) when its host does not answer or its history cannot be read.
  int32_t PrepareVYRLevel(int32_t aLevel);
  // Lowers aLevel until the newest history entry of every level below it is a ".DS" file in aFolder
  // whose backup information carries that entry's GUID.
  static int32_t VYRChainLevel(int32_t aLevel, const std::string &aConnection, const fb::TParamList &aParams,
                               const std::string &aFolder);
  // The run goes on without its VYR part: the cause and the line of the missing part.
  void DropVYRPart(const std::string &aCause);

  std::string FVYRConnection;
  std::string FVYRError;
  bool FVYRStarted = false;
  std::mutex FVYRErrorLock;
  base::TThreadPtr<TNBackup_VYRBackupService_Thread> FVYRBackupThread;
};

// A level file of a VYR database (the options' DatabaseName is its connection string), backed up by
// this machine's server when the VYR host is this machine, else by the VYR host's service, which
// hands the file back.
class TNBackup_VYRBackupService : public TNBackup_CustomBackupService {
public:
  std::string BackupFile() const;
  void SetBackupFile(const std::string &Value);

protected:
  void PrepareBackup() override;
  void InitProgressSteps() override;
  void RunBackup() override;
  void CompressBackupFile() override;

private:
  bool FLocal = true;
};

// ---------------------------------------------------------------------------------------------

class TNBackup_CustomRestoreService : public vesk::firebird::TFBNBak_CustomRestoreService {
public:
  // Gives the restored file (first) the place of the database file (second); false when refused.
  using TSwapDatabaseProc =
      std::function<bool(const std::string &aRestoredFile, const std::string &aDatabaseFile)>;

  TNBackup_CustomRestoreService();
  ~TNBackup_CustomRestoreService() override;

  TRestoreOptions &RestoreOptions() { return *FRestoreOptions; }
  void SetRestoreOptions(const TRestoreOptions &Value) { FRestoreOptions->Assign(Value); }
  const std::string &BackupDirectory() const { return FBackupDirectory; }
  const TBackupRestoreProgressEvent &OnProgress() const { return FProgressDict->OnProgress; }
  void SetOnProgress(TBackupRestoreProgressEvent Value) { FProgressDict->OnProgress = std::move(Value); }
  TBackupRestoreStateEvent OnStateChanged;
  TSwapDatabaseProc OnSwapDatabase;
  // Ends the other attachments of the database before the restore (ForceCloseConnections); without
  // it they are deleted from MON$ATTACHMENTS.
  std::function<bool()> OnCloseConnections;

  // The bare names of the chain, lowest level first.
  const std::vector<std::string> &BackupFileNames() const { return FBackupFiles; }
  // Where the server restored the chain (beside the database, under a new name).
  const std::string &RestoredDatabaseFile() const { return FRestoredDatabaseFile; }
  // True once the restored file has taken the database's place.
  bool Swapped() const { return FSwapped; }

  void ServiceStart() override;
  void Cancel() { FCanceled = true; }

protected:
  virtual void RestoreOptionsChanged();
  virtual void PrepareRestore();
  virtual void StartVYRRestore() {}
  virtual void FinishVYRRestore() {}
  virtual void InitProgressSteps();
  virtual void RunRestore();
  virtual void CopyBackupFiles();
  virtual void FinishRestore();
  virtual void CleanupRestore();
  virtual void StartNBackupRequest();

  void CheckCanceled();
  void DoStateChanged(TBackupRestoreState aState, const std::string &aInfo = {});
  void AddFile(const std::string &aFileName);
  std::string FullWorkingDirPath(const std::string &aFileName) const;
  // SQL on the restored file (before it takes the database's place).
  std::unique_ptr<TFBDatabaseInfo> RestoredDatabase();

  std::atomic<bool> FCanceled{false};
  bool FSwapped = false;
  std::unique_ptr<TRestoreOptions> FRestoreOptions;
  std::unique_ptr<TProgressDictionary> FProgressDict;
  std::vector<std::string> FBackupFiles;
  std::string FBackupComment;
  std::string FWorkingDirectory;
  std::string FBackupDirectory;
  std::string FTargetDatabaseFile;
  std::string FRestoredDatabaseFile;
  std::string FRestoredRecord;

private:
  void forgetRestoredFile(bool aKept);
};

class TNBackup_VYRRestoreService;

// The VYR part of a product database's restore, on a thread of its own (started once, joined).
class TNBackup_VYRRestoreService_Thread : public base::Tqv_Thread {
public:
  TNBackup_VYRRestoreService_Thread();
  ~TNBackup_VYRRestoreService_Thread() override;

  TRestoreOptions RestoreOptions;
  std::string UserName, Password, ServerName;
  TBackupRestoreProgressEvent OnProgress;
  TBackupRestoreStateEvent OnStateChanged;
  TBackupRestore_Exception_Event OnException;
  bool Eof() const { return FEof; }
  // After the end: the restored file waiting beside a VYR database of this machine (empty when the
  // VYR host's service restored and replaced it itself), and that database.
  std::string RestoredDatabaseFile, TargetDatabaseFile;

protected:
  void Execute() override;

private:
  std::atomic<bool> FEof{true};
};

class TNBackup_VeskRestoreService : public TNBackup_CustomRestoreService {
public:
  const std::string &VYRBackupFileName() const { return FVYRBackupFileName; }

protected:
  void PrepareRestore() override;
  void InitProgressSteps() override;
  void StartVYRRestore() override;
  void FinishVYRRestore() override;
  void FinishRestore() override;
  void CleanupRestore() override;

  std::string FVYRBackupFileName;

private:
  bool withVYR() const;
  bool FVYRStarted = false;
  bool FVYRSwapped = false;
  base::TThreadPtr<TNBackup_VYRRestoreService_Thread> FVYRRestoreThread;
};

// Restores the chain of a VYR database's level file: beside the database when the VYR host is this
// machine (the restored file is left for the caller to swap in), else through the VYR host's
// service, which is sent the chain and replaces its database itself.
class TNBackup_VYRRestoreService : public TNBackup_CustomRestoreService {
public:
  bool Local() const { return FLocal; }
  const std::string &TargetDatabaseFile() const { return FTargetDatabaseFile; }

protected:
  void PrepareRestore() override;
  void InitProgressSteps() override;
  void RunRestore() override;

private:
  bool FLocal = true;
};

} // namespace vesk::service
