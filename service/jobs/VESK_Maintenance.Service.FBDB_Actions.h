#pragma once
// The gbak requests of the maintenance service, as small action objects over the services
// components of the Firebird access layer: TFBDB_BackupAction writes one backup file or several
// segment files of a database, TFBDB_RestoreAction creates a database from them. Both know the
// server ("host/port", TCP), the database file, the database user and the backup file list, fix
// the options every request uses, and send their progress lines straight to the requesting client
// (DoCallback: time and computer prefix; these lines do not enter an action's collected lines).
//
// TCustomFBDB_Action also asks the server for its version (IsMinimumServerVersion,
// GetServerVersion). TIBRestoreServiceExt is the restore service that can add the fix-fss
// parameters of a backup made by an old server.
//
// Ownership: an action owns its services components; the callback is shared. The concrete classes
// are final: their constructors make the components (CreateServices).
// Threads: one request on the calling thread; the loops pump the thread's dispatcher.
// Errors: ExecAction never raises: errors become lines and the result false. IsMinimumServerVersion,
// GetServerVersion and GetDBParams raise the access layer's errors.

#include "platform/fb/IBServices.h"
#include "service/VESK_Maintenance.Interfaces.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vesk::service {

class TCustomFBDB_Action {
public:
  TCustomFBDB_Action(const std::string &ADatabaseFileName, IDS_CallbackPtr CB, const std::string &AServerName,
                     int32_t APort);
  virtual ~TCustomFBDB_Action();
  TCustomFBDB_Action(const TCustomFBDB_Action &) = delete;
  TCustomFBDB_Action &operator=(const TCustomFBDB_Action &) = delete;

  const std::string &Password() const { return FPassword; }
  void SetPassword(const std::string &v) { FPassword = v; }
  const std::string &UserName() const { return FUserName; }
  void SetUserName(const std::string &v) { FUserName = v; }
  const std::string &ServerName() const { return FServerName; }
  int32_t ServerPort() const { return FServerPort; }
  const std::string &DatabaseFileName() const { return FDatabaseFileName; }

  // Whether the server's version is at least AVersion ("2.5"); the server-properties component is
  // detached afterwards in every case.
  bool IsMinimumServerVersion(const std::string &AVersion);
  // The server's version text as the server reports it ("LI-V3.0.11.33703 Firebird 3.0").
  std::string GetServerVersion();

protected:
  virtual void CreateServices();
  virtual void FreeServices();
  // AParams followed by "user_name=" and "password=" lines. Holds a password: never log it.
  virtual fb::TParamList GetDBParams(const fb::TParamList &AParams);
  void PrepareServerProperties();
  std::string ServiceServerName() const;
  void Message(const std::string &Text) const;

  std::unique_ptr<fb::TIBServerProperties> FServerProperties;
  std::string FPassword;
  std::string FUserName;
  std::string FServerName;
  int32_t FServerPort = 3050;
  std::string FDatabaseFileName;
  IDS_CallbackPtr ICallBackInterface;
};

// Receives every output line of a request.
using TOnServiceGetNextLineEvent = std::function<void(
    fb::TIBControlAndQueryService *Sender, const std::string &DataLine, const IDS_CallbackPtr &CB)>;

class TFBDB_CustomBackupRestoreAction : public TCustomFBDB_Action {
public:
  using TCustomFBDB_Action::TCustomFBDB_Action;

  const std::string &DefaultExt() const { return FDefaultExt; }
  void SetDefaultExt(const std::string &v) { FDefaultExt = v; }
  const std::string &BackupPath() const { return FBackupPath; }
  void SetBackupPath(const std::string &v) { FBackupPath = v; }
  // One line per file; a segment line is "file = size in bytes".
  const fb::TParamList &BackupFile() const { return FBackupFile; }
  void SetBackupFile(const fb::TParamList &v) { FBackupFile = v; }
  fb::TParamList &BackupFileLines() { return FBackupFile; }
  std::string BackupFileServerVersion() { return GetBackupFileServerVersion(); }
  void SetBackupFileServerVersionText(const std::string &v) { SetBackupFileServerVersion(v); }
  TOnServiceGetNextLineEvent OnGetNextLine;

  bool Verbose();
  void SetVerbose(bool v);

  virtual fb::TIBBackupRestoreService *GetService() { return nullptr; }
  virtual bool ExecAction() = 0;

protected:
  virtual std::string GetBackupFileServerVersion() { return FBackupFileServerVersion; }
  virtual void SetBackupFileServerVersion(const std::string &v) { FBackupFileServerVersion = v; }
  void DoGetNextLine(const std::string &Line);
  // Attach (repeated while not attached), start, read the output to its end, detach in every case.
  // With AInput the request reads "stdin": it is fed from AInput while its output is read.
  void RunService(fb::TIBBackupRestoreService &Service, const std::string &StartLine,
                  const fb::TIBControlAndQueryService::TInputReader &AInput = {});

  std::string FDefaultExt;
  std::string FBackupPath;
  fb::TParamList FBackupFile;
  std::string FBackupFileServerVersion = "Firebird 1.5";
};

class TFBDB_BackupAction final : public TFBDB_CustomBackupRestoreAction {
public:
  TFBDB_BackupAction(const std::string &ADatabaseFileName, IDS_CallbackPtr CB, const std::string &AServerName,
                     int32_t APort);
  ~TFBDB_BackupAction() override;

  fb::TIBBackupService &GBAKService() { return *FBackupService; }
  fb::TIBBackupRestoreService *GetService() override { return FBackupService.get(); }
  bool ExecAction() override;

protected:
  void CreateServices() override;
  void FreeServices() override;
  // The version of the server this action talks to: the backup is written by it.
  std::string GetBackupFileServerVersion() override { return GetServerVersion(); }

private:
  std::unique_ptr<fb::TIBBackupService> FBackupService;
};

class TIBRestoreServiceExt : public fb::TIBRestoreService {
public:
  const std::string &FixFssCharacterSet() const { return FFixFssCharacterSet; }
  void SetFixFssCharacterSet(const std::string &v) { FFixFssCharacterSet = v; }

  // The start buffer as sent (tests).
  const std::string &StartBufferBytes() {
    PrepareServiceStart();
    return ServiceStartBuffer().Bytes();
  }

protected:
  void PrepareServiceStart() override;

private:
  std::string FFixFssCharacterSet;
};

class TFBDB_RestoreAction final : public TFBDB_CustomBackupRestoreAction {
public:
  TFBDB_RestoreAction(const std::string &ADatabaseFileName, IDS_CallbackPtr CB,
                      const std::string &AServerName, int32_t APort);
  ~TFBDB_RestoreAction() override;

  TIBRestoreServiceExt &GBAKService() { return *FRestoreService; }
  fb::TIBBackupRestoreService *GetService() override { return FRestoreService.get(); }
  bool ExecAction() override;

  // Whether the version text of the server that wrote the backup is at least AVersion ("2.5"),
  // compared number by number from its first digit. Raises std::invalid_argument for a number
  // that is no decimal integer.
  bool BackupVersionAtLeast(const std::string &AVersion);
  // A plain restore (a template of this system): the version of the backup's server is neither told
  // nor adapted to.
  void SetPlainRestore(bool v) { FPlainRestore = v; }
  // The backup's bytes come from AInput (0: the backup has ended) instead of the files of
  // BackupFile: the restore reads "stdin". A reader that raises fails the restore with its error.
  void SetInput(fb::TIBControlAndQueryService::TInputReader AInput) { FInput = std::move(AInput); }

protected:
  void CreateServices() override;
  void FreeServices() override;
  void SetBackupFileServerVersion(const std::string &v) override;

private:
  std::unique_ptr<TIBRestoreServiceExt> FRestoreService;
  bool FPlainRestore = false;
  fb::TIBControlAndQueryService::TInputReader FInput;
};

} // namespace vesk::service
