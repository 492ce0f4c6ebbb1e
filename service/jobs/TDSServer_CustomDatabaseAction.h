#pragma once
// TDSServer_CustomDatabaseAction: the engine action of every request that works on one database.
// The session makes a TDSServer_DatabaseAction, sets ActionDatabaseFile (which connects), runs one
// job and frees it. The class owns the database connection and transaction ("concurrency",
// "nowait") under the service's database user, the configuration and validation services (made on
// first use), the database information record and the list of the database's files.
//
// What it offers: connecting and disconnecting (a failed connect is reported as lines, never
// raised); checks and warnings issued before jobs; database events (procedure VESK$EVENT); the check
// that the server loads the function library Vesk_DLLHolder; backup folders; the header repair of
// a database left in backup state; ending other attachments; the gbak requests (GBAKBackup,
// GBAKRestore); the full backup and the backup with reorganisation; the updates from version scripts
// (its update module FUpd, whose progress and lines go to the client) and the creation of a VYR
// database from its template; and the database properties (last dates, product values in tables
// and generators, server-side settings).
//
// Paths: the database file is kept as given (never re-cased). Alias folders, sub-structures and
// extra aliases from clients stay inside their alias folders; an unknown alias fails the job.
// GBAKRestore restores into a temporary file beside the database and replaces the database only
// when the restore succeeded and nobody else is attached, so a failed, refused or interrupted
// restore leaves the database as it was.
//
// Backup sets are numbered past every set and every archive left without its description file in
// all target folders, and copied volumes first, description file last (it marks a complete set).
//
// A client that goes away mid-job does not end the job: the broken push is logged, later pushes are
// dropped, and the job runs on to its end (clean-up, unlock, mail); the session learns of the broken
// connection when it sends the result.
//
// Where each job is (all in service/jobs/):
//   TDSServer_CustomDatabaseAction.cpp            the frame: construction, connection, checks,
//                                                 events, the function-library check, the header
//                                                 repair, ending attachments, database properties
//   TDSServer_CustomDatabaseAction.Gbak.cpp       the gbak requests (GBAKBackup, GBAKRestore, the
//                                                 swap of a restore, StreamedReorganisation)
//   TDSServer_CustomDatabaseAction.Backup.cpp     what the backup jobs build on: the description
//                                                 file, archive volumes, the safety copy, target
//                                                 folders, verification, the job's mail
//   TDSServer_CustomDatabaseAction.BackupJob.cpp  the full backup and the backup with reorganisation
//                                                 (TBackupJob)
//   TDSServer_BackupStream.cpp                    the streamed backup: the server's backup into the
//                                                 archive and the verification (or the
//                                                 reorganisation's restore) at the same time
//   TDSServer_StreamSteps.cpp                     the threads of steps that overlap, their lines
//   TDSServer_CustomDatabaseAction.Swap.cpp       SwapDatabaseFiles (TDatabaseSwap's five steps), the
//                                                 one place that replaces a database file
//   TDSServer_CustomDatabaseAction.Incremental.cpp  the nbackup jobs (Incr_*) and the identifier
//   TDSServer_CustomDatabaseAction.Updates.cpp    the updates from version scripts, database creation
//   TDSServer_CustomDatabaseAction.VYRProperties.cpp  the VYR database's properties
//   VESK_Maintenance.Service.RestoreActions.cpp   the restores and the reorganisation (TRestoreJob,
//                                                 TReceivedRestoreJob, TReorgJob)
//   VESK_Maintenance.Service.VYRActions.cpp       the VYR part of a product backup and restore (here or
//                                                 through a wrapper), the VYR backup, the transfer jobs
//   VESK_Maintenance.Service.DBInfoActions.cpp    the database information record and user lists
//   VESK_Maintenance.Service.ServerActions.cpp    the server-level listings and deletions
//   VESK_Maintenance.Service.FBDB_Actions.cpp     the gbak service calls themselves
//   VESK_Maintenance.Service.NBackup.Classes.cpp  the nbackup chains and their options
//   TCustomMaintenanceServiceWrapper.cpp          the calls to the VYR host's maintenance service
//
// Threads: the request's connection thread only. The heavy jobs take the machine-wide action lock.
// Errors: jobs answer false and report their errors as lines. Property reads through the connect
// frame raise when the database cannot be used; writes as documented per property.

#include "base/qv_Classes.h"
#include "platform/OleDate.h"
#include "platform/fb/IBDatabase.h"
#include "platform/fb/IBQuery.h"
#include "platform/fb/IBServices.h"
#include "service/jobs/TConnectScope.h"
#include "service/jobs/TDSServer_Custom.h"
#include "service/jobs/VESK_Maintenance.DBInfo_Wrapper.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vesk::service {

class TVESK_Maintenance_Service_DM_DBUpdate;
class TDSServer_BackupStream;
struct TBackupStreamRequest;

class EDatabaseAction : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

enum class TDSServer_DBInfo_Property { pReorg, pBackup, pRestore };

// What one gbak restore reads and how: the backup file or the mask of its segments ("_???"), the
// page size of the restored database (0: the backup's own), whether shadows are left out, and the
// server version text the backup file was written by (empty: taken as an old "Firebird 1.5" file).
// With Input the backup's bytes come from it instead of the mask's files: the server restores from a
// pipe in the working folder that the job's thread feeds from Input (from "stdin" when the thread
// has no working folder), while the restore's lines come from a thread of their own and are sent
// between two pieces of input. Input(buffer, size) gives up to size bytes, 0 at the backup's end,
// and raises when the backup cannot be read whole; that fails the restore like a damaged file.
struct TGBAKRestoreRequest {
  using TInput = std::function<size_t(char *, size_t)>;
  std::string BackupMask;
  int32_t PageSize = 0;
  bool DisableShadow = false;
  std::string BackupServerVersion;
  TInput Input;
};

class TDSServer_CustomDatabaseAction : public TDSServer_CustomAction {
public:
  explicit TDSServer_CustomDatabaseAction(IDS_CallbackPtr CB);
  // A child of AAction (shares its callback, reports through it).
  explicit TDSServer_CustomDatabaseAction(TDSServer_CustomAction *AAction);
  ~TDSServer_CustomDatabaseAction() override;

  void DoReceiveFile(void *Sender, const std::string &AFileName, platform::TStream &AFileStream) override;

  // --- connection
  void ConnectDatabase();
  void DisconnectDatabase();
  void CommitRetaining();
  void RollbackRetaining();
  bool Connected() const { return FDatabase->Connected(); }
  bool Prepared() const { return FPrepared; }

  // --- checks and warnings
  bool CheckConnectedUsers();
  bool CheckLimboTransactions();
  bool ReportDocumentsSize(bool Force);
  bool CreateBackupDirectory(const std::string &ADirectory);

  // --- other operations of the frame
  // "*" ends every other attachment; otherwise those from aIPAddress (with or without the port the
  // server appends) with the process id aProcessId. System attachments are never touched.
  bool CloseConnections(const std::string &aIPAddress, int64_t aProcessId);
  bool DBFireEvent(const std::string &EventName);
  bool DoDll_CheckLoad();
  void DeclareCheckLoadUDF();
  bool FixUp(bool aSetReadOnly);
  bool FixupRequired();

  // --- gbak requests
  bool GBAKBackup(const std::string &ABackupFile);
  // Restores ARequest into a temporary file beside the database and swaps it in
  // (SwapDatabaseFiles) only when the restore succeeded; otherwise the database stays as it was.
  bool GBAKRestore(const TGBAKRestoreRequest &ARequest);
  // A new name for a restore beside the database: its folder, its stem with a GUID, its extension
  // (the swap is then a rename on one file system).
  std::string RestoreTargetName();
  // The end of a restore into ATarget (RestoreTargetName): when ARestored and the file is there,
  // swapped in (SwapDatabaseFiles); what is left of ATarget removed, its job leftovers record
  // ARecord (when given) forgotten, the database connected again. Whether the database is now the
  // restored one.
  bool SwapInRestore(const std::string &ATarget, bool ARestored, const std::string &ARecord);
  // The reorganisation in one stream: the server's backup into the pipe ABackupPipe (made in the
  // working folder) goes straight into a restore beside the database, swapped in when both
  // succeeded and the stream ended whole (SwapInRestore). No backup file is written. Lines as
  // GBAKBackup and GBAKRestore; raises std::runtime_error when the pipe cannot be made.
  bool StreamedReorganisation(const std::string &ABackupPipe, int32_t APageSize);
  // Puts each new file (first) in place of a database file (second) by a rename over it that keeps
  // the old file's owner, group and mode, so the database is at every moment the old or the new
  // one. Linux lets an open file be replaced under its users, so an existing database is first
  // shut down for new attachments without waiting, which the server refuses while anybody is
  // attached; the shutdown is recorded first (TDSServer_JobLeftovers) and lifted again when the swap
  // fails. The files are opened without following links; a link or another non-regular entry fails
  // the swap. All files or none: a failure part-way puts back the files already replaced (each old
  // file keeps a second name until all are in place). On refusal or any failure the database files
  // stay, the new files are removed, the lines say why and the answer is false. Disconnects the
  // action; the pairs' first entry is the main database file. Requires: the new files are complete
  // and closed. Its steps (TDatabaseSwap): stage, shut down, replace, undo, online.
  bool SwapDatabaseFiles(const std::vector<std::pair<std::string, std::string>> &AFiles);
  // True after a GBAKRestore or SwapDatabaseFiles that replaced some of the database's files and
  // could not put the old ones back: only then is the database changed by a failed job.
  bool DatabaseReplacedPartly() const { return FDatabaseReplacedPartly; }
  // The backup file lines of GBAKBackup: the file itself, or with AMultiFile ASegmentCount lines
  // "<folder><name>_<nnn><ext> = <size>". Raises EDatabaseAction when the segment size does not fit
  // the request's 32-bit field (AMaxFileSizeMB of 2048 and above) or the count is below 1.
  static std::vector<std::string> GBAKBackupFileLines(const std::string &ABackupFile, bool AMultiFile,
                                                      int32_t ASegmentCount, int32_t AMaxFileSizeMB);
  // The segment files a multi-file backup of ABackupFile wrote (or the file itself).
  std::vector<std::string> BackupFilesWritten() const { return FBackupFilesWritten; }

  // --- full backups
  bool Backup(const std::string &SaveDir_Alias, const std::string &SaveDir_SubStruct,
              const std::string &BackupName, const std::string &BackupTitle, bool SimpleMode,
              bool AIncludeVYR);
  bool BackupReorg(const std::string &SaveDir_Alias, const std::string &SaveDir_SubStruct,
                   const std::string &BackupName, const std::string &BackupTitle, bool SimpleMode,
                   bool AIncludeVYR);
  // Whether the jobs run independent steps side by side (default true): Backup packs its archive
  // while the verification restores the backup file, Restore copies and unpacks the set while it
  // packs the safety copy. The client sees the same lines either way. A switch for comparisons in
  // tests and benchmarks; any thread.
  static void SetOverlappedSteps(bool AValue);
  static bool OverlappedSteps();
  // The backup of the action's database streamed (TDSServer_BackupStream) into the archive
  // AArchive, its entry named like APipe (the pipe the server writes, in the working folder), packed
  // as the settings say, enciphered on the way with AEncrypt, and, when the settings verify,
  // restored at the same time into a scratch database of the working folder with page size
  // AVerifyPageSize; AFilesAfterEntry as in TBackupStreamRequest. With AReorgTarget (a
  // RestoreTargetName) the restore is the reorganisation into that target instead, whatever the
  // settings say (TBackupStreamRequest::Reorganise). Returns once the server's backup has ended:
  // the stream (its verification and archive still to finish), or null after the error banner and
  // "Sicherungsaktion abgebrochen!" when the backup failed.
  std::unique_ptr<TDSServer_BackupStream>
  StreamBackup(const std::string &APipe, const std::string &AArchive, bool AEncrypt, int32_t AVerifyPageSize,
               std::function<std::vector<std::string>()> AFilesAfterEntry = {},
               const std::string &AReorgTarget = {});
  // Six lines (time stamp, database file, title, dashes, name, dashes), Windows-1252, CR LF;
  // replaces an existing file (created anew, 0640 for the server's group, never through a link);
  // false on any I/O error.
  bool WriteBackupDescription(const std::string &AFileName, const std::string &ATitle,
                              const std::string &AName, platform::TDateTime ATimeStamp);
  // Every file of the archive's folder named "<archive name without extension>*.z*".
  static void ListZipVolumes(const std::string &AZipFile, std::vector<std::string> &AList);
  bool CopyZipVolumes(const std::string &AZipFile, const std::string &ATargetDir);

  // --- updates and creation
  // The version scripts of ActionUpdateDatabaseFile applied to the database, and with AIncludeVYR
  // to its VYR database (here, or by the VYR host's service: DoUpdates2 through a client
  // component, DoUpdates through the VYR update service). A disabled update lock is no failure.
  bool DoUpdates2(bool AIncludeVYR);
  bool DoUpdates(bool AIncludeVYR);
  // Accepted without doing anything.
  bool CreateDatabase(bool Silent);
  // The action's database file made from the template "VYR_DB_TEMPLATE"; an existing entry under
  // that name is kept.
  bool CreateVYRDatabase(bool Silent);
  // The template archive <program folder>/VESK_Maintenance_Service_Templates/<resource>.zip holds a
  // gbak backup; the server restores it (page size 4096) under a temporary name beside
  // ADatabaseFile, which is renamed into place, never over an existing entry, only after a complete
  // restore. A missing template does nothing; errors of the rename raise EDatabaseAction.
  void CreateDatabaseFromTemplate(const std::string &AResourceName, const std::string &ADatabaseFile);

  // --- incremental backups (nbackup level files below IncrementalBackupDir/<identifier>)
  // Pushes the services' progress (push 5006) and states (lines) of one incremental job.
  class TIncrProgressLink;
  // A level file of the database; the level is lowered while the history lacks the level below.
  bool Incr_Backup(const std::string &BackupName, const std::string &BackupTitle, int32_t BackupLevel);
  // The chain of BackupFileName restored beside the database and swapped in after success;
  // refused while anybody else is attached.
  bool Incr_Restore(const std::string &BackupFileName, const std::string &VYRConnectionString,
                    bool ForceCloseConnections);
  // On the VYR host, for another service: a level file of the action's (VYR) database, pushed to
  // the client (5008) under aBackupFileName; true when it was sent.
  bool Incr_VYRBackupAndSendBackupFile(const std::string &aBackupFileName, int32_t aBackupLevel,
                                       bool aSuppressDatabaseTriggers);
  // On the VYR host: the chain aBackupFiles (comma text) pulled from the client (5010) and restored
  // beside the action's (VYR) database, swapped in after success; true when restored.
  bool Incr_VYRReceiveAndRestoreBackupFile(const std::string &aBackupFiles);
  // The client number of GEN$VESK_MANDANTNR, else the database file's name up to its first point.
  std::string DatabaseIdentifier();

  // --- properties
  const std::string &ActionDatabaseFile() const { return FDatabaseFile; }
  // Stores the path as given and connects.
  void SetActionDatabaseFile(const std::string &Value);
  const std::string &ActionUpdateDatabaseFile() const { return FActionUpdataDataFile; }
  void SetActionUpdateDatabaseFile(const std::string &Value) { FActionUpdataDataFile = Value; }
  bool SimpleMode() const { return FSimpleMode; }
  void SetSimpleMode(bool Value) { FSimpleMode = Value; }

  bool BackupMode();
  void SetBackupMode(bool Value);
  int32_t BackupWeekDays();
  void SetBackupWeekDays(int32_t Value);
  int32_t ReorgWeekDays();
  void SetReorgWeekDays(int32_t Value);
  int32_t KYVLimitDownloadKiB();
  void SetKYVLimitDownloadKiB(int32_t Value);
  int32_t KYVLimitUploadKiB();
  void SetKYVLimitUploadKiB(int32_t Value);
  std::string ConnectedUsers();
  int32_t ConnectedUsersCount();
  const std::vector<std::string> &DatabaseFilesList();
  int32_t DatabasePageSize();
  std::string DeltaFileName();
  std::string VYRConnectionString();
  // Stored in every MAND row as given (a blank value stores null); a value then lets the VYR host's
  // service create the VYR database from its template when the file is missing. Nothing happens
  // without the column.
  void SetVYRConnectionString(const std::string &Value);
  // The VYR database's values, read and changed by the service of the host that
  // VYRConnectionString names; without a connection string 0 / false, and the writes do nothing.
  int64_t VYRFileSize();
  bool VYRForcedWrites();
  void SetVYRForcedWrites(bool Value);
  int32_t VYRSweepInterval();
  void SetVYRSweepInterval(int32_t Value);
  int64_t DocumentsSize();
  bool DatabaseForcedWrites();
  void SetDatabaseForcedWrites(bool Value);
  int32_t DatabaseSweepInterval();
  void SetDatabaseSweepInterval(int32_t Value);
  bool IsVeskDB();
  bool IsVYRDB();
  int32_t LifeTimeCycle();
  void SetLifeTimeCycle(int32_t Value);
  bool LoggingEnabled();
  void SetLoggingEnabled(bool Value);
  int32_t MandantNr();
  void SetMandantNr(int32_t Value);
  bool Online();
  void SetOnline(bool Value);
  std::string TestEmailAddress();
  void SetTestEmailAddress(const std::string &Value);
  int32_t TransactionsInLimboState();
  bool UpdatesForbidden();
  void SetUpdatesForbidden(bool Value);

  // --- last dates
  platform::TDateTime DBGetLastBackup() { return _GetLastDate("last_backup"); }
  platform::TDateTime DBGetLastReorg() { return _GetLastDate("last_reorg"); }
  platform::TDateTime DBGetLastRestore() { return _GetLastDate("last_restore"); }
  bool DBSetLastBackup(platform::TDateTime LastBackup) { return _SetLastDate("last_backup", LastBackup); }
  bool DBSetLastReorg(platform::TDateTime LastReorg) { return _SetLastDate("last_reorg", LastReorg); }
  bool DBSetLastRestore(platform::TDateTime LastRestore) { return _SetLastDate("last_restore", LastRestore); }
  platform::TDateTime _GetLastDate(const std::string &APropertyName);
  bool _SetLastDate(const std::string &APropertyName, platform::TDateTime ADate);
  // Runs work on a fresh query when VESK$DBINFO has its time stamps (false when not), connected for
  // it, committed afterwards on request; a failure is reported and raised.
  bool withLastDates(const std::function<void(fb::TIBQuery &)> &work, bool commit);
  void UpdateDBInfoProperty(TDSServer_DBInfo_Property Prop);

  // --- services and the information record
  fb::TIBConfigService &GetConfigService();
  fb::TIBValidationService &GetValidationService();
  // The information record, loaded afresh (TDSServer_DBInfoActions::LoadDBInfo); disconnected
  // afterwards.
  const TDBInfo_Wrapper &GetDBInfo();

  static constexpr const char *CheckLoadFunctionName = "VESK$UDF$CHECK_LOAD";

private:
  // The jobs that replace or describe the database work on its internals.
  friend class TDSServer_RestoreActions;
  friend class TDSServer_DBInfoActions;
  // Backup and BackupReorg as their steps in order (.BackupJob.cpp).
  class TBackupJob;
  class TDatabaseSwap;

  fb::TIBDatabase &Database() { return *FDatabase; }
  fb::TIBTransaction &Transaction() { return *FTransaction; }
  // The safety copy of the database's files in the working folder (FBackupZIPFile): made when the
  // database file exists (true without one), deleted again (false when there is none).
  bool BackupZIP();
  bool DeleteBackupZIP();
  const std::string &BackupZIPFile() const { return FBackupZIPFile; }

  void createComponents();
  void pumpMessages();
  // "IBError: ..." for a database error, else "Fehler: ...".
  void reportError(const std::exception &e);
  // A failed change through the configuration service.
  void reportConfigServiceError(const std::exception &e);
  bool hasColumn(const std::string &table, const std::string &column);
  int32_t readThreshold(const std::string &column, int32_t defaultValue, bool withConnect);
  void writeThreshold(const std::string &column, int32_t Value, bool withConnect);
  int64_t readGenerator(const std::string &name);
  int64_t writeGenerator(const std::string &name, int64_t value);
  int32_t readCountedGenerator(const std::string &name, const std::string &problemText);
  void writeCountedGenerator(const std::string &name, const std::string &propertyText, int32_t Value);
  fb::TParamList serviceParams() const;
  void prepareService(fb::TIBCustomService &service);
  bool resolveTargetFolder(const std::string &Alias, const std::string &SubStruct, std::string &AFolder);
  bool verifyBackupFile(const std::string &ABackupFile, int32_t APageSize);
  // The request of a streamed backup of the database into the pipe APipe, its restore with page
  // size APageSize: the verification as the settings say, or with AReorgTarget the reorganisation
  // into that target. No archive fields.
  TBackupStreamRequest backupStreamRequest(const std::string &APipe, int32_t APageSize,
                                           const std::string &AReorgTarget);
  // The job's mail: "<AJob> "<database file>" erfolgreich" or "nicht erfolgreich", as the settings
  // ask for it.
  void notify(const std::string &AJob, bool Success);
  void createUpdateModule();
  bool runUpdates(bool AIncludeVYR, bool AThroughClient);
  bool runUpdateModule(const std::string &AUpdateFile, const std::string &ADataFile, bool AVYRLocks,
                       bool &ALocked);
  bool remoteVYRUpdate(const std::string &AConnection, const std::string &AVYRFile,
                       const std::string &AUpdateFile);

  std::string FBackupZIPFile;
  std::string FActionUpdataDataFile;
  bool FPrepared = false;
  std::string FDatabaseFile;
  std::unique_ptr<fb::TIBDatabase> FDatabase;
  std::unique_ptr<fb::TIBTransaction> FTransaction;
  std::unique_ptr<fb::TIBConfigService> FConfigService;
  std::unique_ptr<fb::TIBValidationService> FValidationService;
  TDBInfo_Wrapper FDBInfo;
  std::vector<std::string> FDatabaseFilesList;
  bool FSimpleMode = false;
  std::vector<std::string> FBackupFilesWritten;
  bool FDatabaseReplacedPartly = false;
  base::TComponentPtr<TVESK_Maintenance_Service_DM_DBUpdate> FUpd;
};

class TDSServer_DatabaseAction : public TDSServer_CustomDatabaseAction {
public:
  using TDSServer_CustomDatabaseAction::TDSServer_CustomDatabaseAction;
};

// The connection of a database action for one scope (TConnectScope.h).
using TDatabaseConnectScope = TConnectScope<TDSServer_CustomDatabaseAction>;

} // namespace vesk::service
