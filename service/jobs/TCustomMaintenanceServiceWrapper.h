#pragma once
// The VYR service wrappers: what the engine asks of the maintenance service on a VYR database's host
// (back it up and push the files into the running archive, pull the files and restore it, update or
// create it, read its information, read or change its forced writes and sweep interval) it asks
// through one of these objects. Each owns a client component pointed at the maintenance service of
// the VYR database's host (VYRServiceAddress: the port of the VYR connection string plus 5,
// "localhost" for a string without a host) and relays that service's pushes to the engine action
// that made it. A wrapper only holds that conversation: whether the VYR database is on this machine
// is the job's question (VYRDatabaseIsHere), and so is the local backup or restore when it is
// (TDSServer_VYRActions::BackupVYRDatabase, RestoreVYRDatabase).
//
// Ownership: a wrapper is handed out as a std::shared_ptr of its interface and lives as long as the
// last reference; it owns its client component; the action (AAction) is not owned and must outlive
// the wrapper. Releasing a TVYRBackupService deletes the files it collected and then its working
// folder when that is empty.
// Threads: the job's thread. The client component delivers pushes on its call thread or on the
// waiting job thread, under the process-wide client lock.
// Errors: the conversation raises nothing of its own; a failing remote call answers the component's
// default and reports the connection problem through the action's relays (OnConnectionError,
// OnAccessDenied). IsThisMachine raises as VYRDatabaseIsHere does.

#include "service/client/VESK_Maintenance.Service.Client.h"
#include "service/jobs/VESK_Maintenance.DBInfo_Wrapper.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vesk::service {

class TDSServer_CustomDatabaseAction;

class IVYRCustomService {
public:
  virtual ~IVYRCustomService() = default;
  virtual bool DBFileExists() = 0;
  virtual std::string GetConnectionString() const = 0;
  virtual void SetConnectionString(const std::string &Value) = 0;
};

class IVYRConfigService : public virtual IVYRCustomService {
public:
  virtual bool GetDatabaseForcedWrites() = 0;
  virtual void SetDatabaseForcedWrites(bool Value) = 0;
  virtual int32_t GetDatabaseSweepInterval() = 0;
  virtual void SetDatabaseSweepInterval(int32_t Value) = 0;
};

class IVYRUpdateService : public virtual IVYRCustomService {
public:
  virtual bool DoUpdates() = 0;
  virtual bool UpdateDBExists() = 0;
};

class IVYRCreateVYRDBService : public virtual IVYRCustomService {
public:
  virtual bool Create_VYR_DB(bool ASilent) = 0;
  // Whether the VYR host's maintenance service answers.
  virtual bool CheckConnection() = 0;
};

class IVYRDBInfoService : public virtual IVYRCustomService {
public:
  // The information read last; it stays owned by the wrapper.
  virtual const TDBInfo_Wrapper &DBInfo() = 0;
};

class IVYRRestoreService : public virtual IVYRCustomService {
public:
  virtual void SetWorkingDir(const std::string &Value) = 0;
  virtual std::string GetWorkingDir() const = 0;
  virtual bool Restore() = 0;
};

class IVYRBackupService : public virtual IVYRCustomService {
public:
  virtual void SetWorkingDir(const std::string &Value) = 0;
  virtual std::string GetWorkingDir() const = 0;
  virtual bool Backup() = 0;
  // Adds every collected file to the file list of the action's archive object. Pack the archive
  // before releasing the wrapper: the release deletes the files.
  virtual void AddToZip() = 0;
};

using IVYRConfigServicePtr = std::shared_ptr<IVYRConfigService>;
using IVYRUpdateServicePtr = std::shared_ptr<IVYRUpdateService>;
using IVYRCreateVYRDBServicePtr = std::shared_ptr<IVYRCreateVYRDBService>;
using IVYRDBInfoServicePtr = std::shared_ptr<IVYRDBInfoService>;
using IVYRRestoreServicePtr = std::shared_ptr<IVYRRestoreService>;
using IVYRBackupServicePtr = std::shared_ptr<IVYRBackupService>;

class TCustomMaintenanceServiceWrapper : public virtual IVYRCustomService {
public:
  // Linux waits about two minutes for a host that is down; a job should not.
  static constexpr int32_t ConnectionTimeOutMs = 20000;

  // Requires: AAction is not null and outlives the wrapper.
  explicit TCustomMaintenanceServiceWrapper(TDSServer_CustomDatabaseAction *AAction);
  ~TCustomMaintenanceServiceWrapper() override;
  TCustomMaintenanceServiceWrapper(const TCustomMaintenanceServiceWrapper &) = delete;
  TCustomMaintenanceServiceWrapper &operator=(const TCustomMaintenanceServiceWrapper &) = delete;

  IVESK_MaintenanceServices &Service() const { return *FService; }

  bool DBFileExists() override;
  std::string GetConnectionString() const override { return fConnectionString; }
  // A new text points the client at the host of the string and its port (3050 when absent) plus 5.
  void SetConnectionString(const std::string &Value) override;

  virtual void RelayParseFolder(void *Sender, const std::string &Name, int32_t Time, int64_t Size,
                                int32_t Attr);
  virtual void RelayDBInfo(void *Sender, platform::TStream &DBInfo);
  virtual void RelayEnumAliases(void *Sender, const std::string &Alias);
  virtual void RelayGBAKProgress(void *Sender, const std::string &Line);
  virtual void RelayZipProgress(void *Sender, int64_t Max, int64_t Position, const std::string &Msg);
  virtual void RelayEnumBackupFiles(void *Sender, const std::string &Alias, const std::string &SubStruct,
                                    const std::string &BackupFileName, const std::string &BackupName,
                                    TDateTime FileDate);
  virtual void RelayProcessMessages(void *Sender);
  virtual void RelayConnectionError(void *Sender);
  virtual void RelayAccessDenied(void *Sender, const std::string &Msg);
  virtual void ReceiveFile(void *Sender, const std::string &AFileName, platform::TStream &AFileStream);
  // Serves nothing: the stream stays empty.
  virtual void SendFile(void *Sender, const std::string &AFileID,
                        std::unique_ptr<platform::TStream> &AFileStream);

  // The database file of ConnectionString.
  std::string DatabaseFile() const;
  // Whether the VYR database is here: VYRDatabaseIsHere, the host's identity asked through this
  // wrapper's client (its time-out and relays). Raises EMaintenanceTools as that does, also for a
  // host that cannot be reached (its identity "n/a" comes after the relayed connection error).
  bool IsThisMachine();

protected:
  TDSServer_CustomDatabaseAction *fAction;
  IVESK_MaintenanceServicesPtr FService;
  std::string fConnectionString;
};

class TVYRConfigService : public TCustomMaintenanceServiceWrapper, public IVYRConfigService {
public:
  using TCustomMaintenanceServiceWrapper::TCustomMaintenanceServiceWrapper;
  bool GetDatabaseForcedWrites() override;
  void SetDatabaseForcedWrites(bool Value) override;
  int32_t GetDatabaseSweepInterval() override;
  void SetDatabaseSweepInterval(int32_t Value) override;
};

class TVYRUpdateService : public TCustomMaintenanceServiceWrapper, public IVYRUpdateService {
public:
  static constexpr const char *UpdateDatabaseName = "VYRUPDATE.GDB";
  using TCustomMaintenanceServiceWrapper::TCustomMaintenanceServiceWrapper;
  bool DoUpdates() override;
  bool UpdateDBExists() override;
  // "VYRUPDATE.GDB" in the folder of the database file.
  std::string UpdateDatabaseFile() const;
};

class TVYRCreateVYRDBService : public TCustomMaintenanceServiceWrapper, public IVYRCreateVYRDBService {
public:
  using TCustomMaintenanceServiceWrapper::TCustomMaintenanceServiceWrapper;
  bool Create_VYR_DB(bool ASilent) override;
  bool CheckConnection() override;
};

// Only the information stream of its call reaches it; no other push of the call reaches the action.
class TVYRDBInfoService : public TCustomMaintenanceServiceWrapper, public IVYRDBInfoService {
public:
  explicit TVYRDBInfoService(TDSServer_CustomDatabaseAction *AAction);
  const TDBInfo_Wrapper &DBInfo() override;

private:
  TDBInfo_Wrapper fDBInfo;
};

class TVYRCustomBackupRestoreService : public TCustomMaintenanceServiceWrapper {
public:
  using TCustomMaintenanceServiceWrapper::TCustomMaintenanceServiceWrapper;
  void SetWorkingDir(const std::string &Value) { fWorkingDir = Value; }
  std::string GetWorkingDir() const { return fWorkingDir; }

protected:
  std::string fWorkingDir;
};

class TVYRBackupService : public TVYRCustomBackupRestoreService, public IVYRBackupService {
public:
  // The files collected in the wrapper's working folder, by bare name. Removing an entry deletes its
  // file; the destructor removes every entry and then the working folder when it is empty.
  class TVYR_BackupFiles {
  public:
    explicit TVYR_BackupFiles(TVYRBackupService *AService) : fService(AService) {}
    ~TVYR_BackupFiles();
    TVYR_BackupFiles(const TVYR_BackupFiles &) = delete;
    TVYR_BackupFiles &operator=(const TVYR_BackupFiles &) = delete;
    // Adds the bare name; with a stream, writes its whole content into that file of the working
    // folder (made with its parents), the stream's position restored afterwards. An existing entry
    // of the same name is replaced. Raises platform::EStreamError / EServerFileError on I/O errors.
    void AddFile(const std::string &AFileName, platform::TStream *AStream);
    void Delete(size_t Index);
    void Clear();
    size_t Count() const { return fNames.size(); }
    const std::string &FileName(size_t Index) const { return fNames.at(Index); }
    // The normalised working folder, a delimiter and the name.
    std::string FullPath(const std::string &AFileName) const;

  private:
    TVYRBackupService *fService;
    std::vector<std::string> fNames;
  };

  explicit TVYRBackupService(TDSServer_CustomDatabaseAction *AAction);
  ~TVYRBackupService() override;

  void SetWorkingDir(const std::string &Value) override {
    TVYRCustomBackupRestoreService::SetWorkingDir(Value);
  }
  std::string GetWorkingDir() const override { return TVYRCustomBackupRestoreService::GetWorkingDir(); }
  // The VYR host backs up and pushes every file of its archive (ReceiveFile).
  bool Backup() override;
  // Adds a file that already lies in the working folder (a backup made on this machine) by its bare
  // name, so that it goes into the archive and with the wrapper like a pushed one.
  void Collect(const std::string &AFileName);
  void AddToZip() override;
  // Every collected file as a full path, in the order collected.
  std::vector<std::string> FilePaths() const;
  void ReceiveFile(void *Sender, const std::string &AFileName, platform::TStream &AFileStream) override;

  const TVYR_BackupFiles &Files() const { return *fFiles; }
  // The names of the VYR archive, the only files a VYR host may push: "VYR_BACKUP.zip" and its
  // volumes "VYR_BACKUP.z01" and on. A push under any other name is dropped with a line.
  static bool IsVYRArchiveName(const std::string &AFileName);

private:
  std::unique_ptr<TVYR_BackupFiles> fFiles;
};

class TVYRRestoreService : public TVYRCustomBackupRestoreService, public IVYRRestoreService {
public:
  using TVYRCustomBackupRestoreService::TVYRCustomBackupRestoreService;
  void SetWorkingDir(const std::string &Value) override {
    TVYRCustomBackupRestoreService::SetWorkingDir(Value);
  }
  std::string GetWorkingDir() const override { return TVYRCustomBackupRestoreService::GetWorkingDir(); }
  // The VYR host pulls the archive files (volumes first, "VYR_BACKUP.zip" last) and restores them.
  bool Restore() override;
  // Serves only a file of the list that this wrapper sent, from its working folder; anything else
  // the peer asks for leaves the stream empty.
  void SendFile(void *Sender, const std::string &AFileID,
                std::unique_ptr<platform::TStream> &AFileStream) override;

  // The archive files of the working folder ("VYR_BACKUP*.z*", folders skipped) as full paths: the
  // volumes first, "VYR_BACKUP.zip" last.
  std::vector<std::string> ArchiveFiles() const;

private:
  std::vector<std::string> fSent;
};

} // namespace vesk::service
