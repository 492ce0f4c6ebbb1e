#pragma once
// TDSServer_Information: the settings object of one thread: the blocks of the settings file, the
// local Firebird server's address, the thread's working folder, the extra backup-target aliases of
// this connection (commands 5 and 6) and the scratch record of the next restore.
//
// One object per thread (TDSServer_Custom::DSServerInfo), used by that thread alone, never locked.
// The settings file is read once, at construction. A missing file, or one that exists but cannot be
// read, gives the defaults, except that the allowed ranges then admit loopback peers only
// (SettingsReadable() is false): the service is open to other machines only when a settings file
// says so. A file that was read holds with its own values.
// ServerVersion and ServerImplementation ask the local Firebird server each time, through the
// object's server-properties component, and raise the component's error (fb::EIBError) when the
// server cannot be reached.

#include "config/SettingsFile.h"
#include "service/jobs/TDSServer_Custom.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vesk::fb {
class TIBServerProperties;
}

namespace vesk::service {

class TDS_Server_ZIPInfo : public TDSServer_Custom {
public:
  TDS_Server_ZIPInfo() : TDSServer_Custom(nullptr) {}
  std::string Comment;
  std::string ZipFileName;
};

class TDS_Server_CustomBackupRestoreInformation : public TDSServer_Custom {
public:
  TDS_Server_CustomBackupRestoreInformation()
      : TDSServer_Custom(nullptr), FZIPInfo(std::make_unique<TDS_Server_ZIPInfo>()) {}
  TDS_Server_ZIPInfo &ZIPInfo() { return *FZIPInfo; }

private:
  std::unique_ptr<TDS_Server_ZIPInfo> FZIPInfo;
};

class TDSServer_RestoreInformation : public TDS_Server_CustomBackupRestoreInformation {
public:
  bool DeactivateIndexes = false;
  void Init() {}
};

class TDSServer_Information : public TDSServer_Custom {
public:
  // Reads the settings file named by TGlobals::DSSettingsFile.
  TDSServer_Information();
  // Reads the given settings file (tests and tools).
  explicit TDSServer_Information(const std::filesystem::path &settingsFile);
  ~TDSServer_Information() override;

  const config::TIPRangeList &IPRangeList() const;
  config::TBackupPathAliasList &AliasList() { return FSettings.AliasList; }
  config::TLogFilesAliasList &LogFilesAliasList() { return FSettings.LogFilesList; }
  config::TUserObj &User() { return FSettings.User; }
  config::TBackupRestoreSettings &BackupRestoreSettings() { return FSettings.BackupRestoreSettings; }
  config::TUserObj &WriteAccessUserObj() { return FSettings.WriteAccessUser; }
  std::vector<std::string> &AliasNames() { return FAliasNames; }
  TDSServer_RestoreInformation &RestoreInformation() { return FRestoreInformation; }
  bool Initialized() const { return FInitialized; }
  bool SettingsReadable() const { return FSettingsReadable; }

  const std::string &ServerName() const { return FServerName; }
  void SetServerName(const std::string &v) { FServerName = v; }
  int32_t Port() const { return FPort; }
  void SetPort(int32_t v) { FPort = v; }
  std::string FullServerName() const;
  std::string Incr_BackupDirectory() const;

  // The folder of the alias named exactly AliasName; empty when there is none.
  std::string GetPath(const std::string &AliasName);
  // "%.8d" of one more than the largest number of "*.bfd" and "Defekt_*.bfd" in SaveDir.
  std::string NextBackupFileName(const std::string &SaveDir);
  // The thread's working folder (made on first read) under the settings' temp folder. It is
  // recorded as a job's leftover (TDSServer_JobLeftovers) until it is gone, so that the start of a
  // killed service removes it.
  std::string WorkingDir();
  // Another folder for the next WorkingDir (empty: a new one).
  void SetWorkingDir(const std::string &Value);
  std::string WorkingDirTempFileName();
  std::string TempDirectory();
  void CleanupWorkingDir();
  void AddAliasToAliasNames(const std::string &AAlias);
  // "user_name=...", "password=..." and with WithCharset "lc_ctype=iSO8859_1". Holds a password:
  // never log it.
  std::vector<std::string> GetDBParams(bool WithCharset);
  // Reattaches the server-properties component to FullServerName over TCP as the database user.
  void ConnectServerProperties();
  // The local server's version text ("LI-V3.0.11.33703 Firebird 3.0") and implementation text.
  // This object's, not the program's version (TDSServer_Custom::ServerVersion).
  std::string ServerVersion();
  std::string ServerImplementation();

private:
  void load(const std::filesystem::path &settingsFile);
  void forgetWorkingDirWhenGone();

  bool FInitialized = false;
  bool FSettingsReadable = true;
  config::TSettingsFile FSettings;
  config::TIPRangeList FLoopbackOnly;
  std::vector<std::string> FAliasNames;
  std::unique_ptr<fb::TIBServerProperties> FServerProperties;
  std::string FServerName;
  int32_t FPort = 3050;
  std::string FWorkingDir;
  std::string FWorkingDirRecord;
  TDSServer_RestoreInformation FRestoreInformation;
};

// The working folder of one job on this thread. Fresh: the job starts in a folder of its own (one an
// earlier job of the connection removed is never used again). Given: the job works in the folder the
// caller has set (a wrapper that received the files there). Either way the folder goes at the end of
// the scope, and the next job of the connection gets a new one.
class TWorkingFolderScope {
public:
  enum class TStart { Fresh, Given };
  explicit TWorkingFolderScope(TDSServer_Information &AInfo, TStart AStart = TStart::Fresh);
  // Fresh: removed with its report line; Given: removed silently (the caller reports its folder).
  ~TWorkingFolderScope();
  TWorkingFolderScope(const TWorkingFolderScope &) = delete;
  TWorkingFolderScope &operator=(const TWorkingFolderScope &) = delete;
  // The folder (made on first use).
  std::string Folder() { return FInfo.WorkingDir(); }

private:
  TDSServer_Information &FInfo;
  TStart FStart;
};

} // namespace vesk::service
