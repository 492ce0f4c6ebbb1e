#include "service/jobs/VESK_Maintenance.Service.RestoreActions.h"

#include "config/ConnectionStrings.h"
#include "platform/PathDelimiter.h"
#include "platform/ServerFiles.h"
#include "platform/Wildcard.h"
#include "service/VESK_Maintenance.Tools.h"
#include "service/jobs/TCustomMaintenanceServiceWrapper.h"
#include "service/jobs/TDSServer_CustomDatabaseAction.Files.h"
#include "service/jobs/TDSServer_CustomDatabaseAction.h"
#include "service/jobs/TDSServer_Information.h"
#include "service/jobs/TDS_Server_CustomZipFile.h"
#include "service/jobs/VESK_Maintenance.Service.FBDB_Actions.h"
#include "service/jobs/VESK_Maintenance.Service.ServerActions.h"
#include "service/jobs/VESK_Maintenance.Service.VYRActions.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <utility>

namespace vesk::service {

namespace fs = std::filesystem;

namespace {

using TStart = TWorkingFolderScope::TStart;

TDSServer_Information &info() {
  return TDSServer_Custom::DSServerInfo();
}

std::string folderOf(const std::string &path) {
  return fs::path(path).parent_path().string();
}

// Regular files of AFolder whose names match AMask, in ascending name order.
std::vector<std::string> matchingFiles(const std::string &AFolder, const std::string &AMask) {
  std::vector<std::string> files;
  for (const fs::path &file : platform::FilesMatchingMask(AFolder, AMask))
    files.push_back(file.string());
  return files;
}

// Silent: the files are the job's own.
void deleteMatching(TDSServer_Custom &action, const std::string &AFolder, const std::string &AMask) {
  const std::vector<std::string> files = matchingFiles(AFolder, AMask);
  if (!files.empty()) action.SHFilesDelete(files, true);
}

// The backup file (or the mask of its segments) that GBAKRestore is to read.
std::string restoreMask(const std::string &backupFile) {
  if (dbfiles::IsRegularFile(backupFile)) return backupFile;
  fs::path p(backupFile);
  return (p.parent_path() / (p.stem().string() + "_*" + p.extension().string())).string();
}

bool refuseName(const std::string &SubStruct, const std::string &FileName, std::string &ASub,
                std::string &AName) {
  std::string name = FileName;
  std::replace(name.begin(), name.end(), '\\', '/');
  if (!TDSServer_ServerActions::TryRelativePath(SubStruct, ASub)) return true;
  if (!TDSServer_ServerActions::IsBareName(name) || platform::HasWildcards(name)) return true;
  AName = name;
  return false;
}

// An error of a step becomes the banner and its text.
auto reportTo(TDSServer_CustomAction &action) {
  return [&action](const std::exception &e) {
    action.DoErrorBanner();
    action.DoMessage(e.what());
  };
}

// The roll-back after a failed restore over the database (the safety copy exists).
void rollBack(TDSServer_CustomDatabaseAction &action) {
  action.DisconnectDatabase();
  action.DoMessage("Ursprungszustand wird wieder hergestellt!");
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  if (TDSServer_RestoreActions::RestoreZIP(action)) {
    action.DoMessage("Ursprungszustand wurde wieder hergestellt!");
  } else {
    action.DoErrorBanner();
    action.DoMessage("Ursprungszustand konnte nicht wieder hergestellt werden!");
  }
}

// The restored database records the VYR connection string of this restore (none without the VYR
// part), and the VYR database is restored from the files unpacked into the working folder. Neither
// changes the outcome of the restore of the database itself.
void restoreVYRPart(TDSServer_CustomDatabaseAction &action, bool AIncludeVYR, const std::string &AConnection,
                    const std::string &AWorkDir) {
  bool started = false, restored = false;
  ReportFailures(
      [&] {
        action.SetVYRConnectionString(AIncludeVYR ? AConnection : std::string());
        if (!AIncludeVYR) return;
        auto service = std::make_shared<TVYRRestoreService>(&action);
        const std::string recorded = action.VYRConnectionString();
        service->SetConnectionString(recorded);
        service->SetWorkingDir(AWorkDir);
        action.DoMessage("VYR-Sicherung wird zurück geschrieben!");
        started = true;
        // Without a recorded string there is no host to ask.
        restored = !recorded.empty() && TDSServer_VYRActions::RestoreVYRDatabase(action, *service);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      },
      reportTo(action));
  if (started)
    action.DoMessage(restored ? "VYR-Sicherung wurde zurück geschrieben!"
                              : "VYR-Sicherung konnte nicht zurück geschrieben werden!");
}

// The backup of a set's archive as the restore reads it. Where the archive holds the backup whole
// (<base>.gbk), its entry is read as a stream straight into the restore, inflated and deciphered on
// the way, while the archive stays where it lies: no backup file is written. A set of gbak's
// segments (<base>_001.gbk, ...) cannot be one stream: its files are unpacked into the working
// folder and restored from there, as are the VYR part's files.
class TSetBackup {
public:
  TSetBackup(TDSServer_CustomDatabaseAction &AAction, std::string AArchive, std::string ABaseName,
             std::string AWorkDir)
      : action(AAction), archive(std::move(AArchive)), baseName(std::move(ABaseName)),
        workDir(std::move(AWorkDir)) {}

  // The archive's comment values, then the backup opened as a stream or unpacked; false (with its
  // lines) when the archive cannot be read.
  bool Open(bool AIncludeVYR) {
    TDS_Server_CustomZipFile &zip = *action.GetZipFile();
    zip.SetZipName(archive);
    zip.SetBaseDir(workDir);
    pageSize = zip.PageSize();
    serverVersion = zip.BackupServerVersion();
    action.DoMessage("Sicherungsdatei wird dekomprimiert!");
    const bool opened = ReportFailures(
        false,
        [&] {
          stream = zip.OpenEntryStream(baseName + ".gbk");
          std::vector<std::string> masks;
          if (!stream) masks.push_back(baseName + "*.*");
          if (AIncludeVYR) masks.push_back("VYR_BACKUP*.*");
          if (masks.empty()) return true;
          zip.SetFilesList(masks);
          return zip.UnZip();
        },
        [&](const std::exception &e) { action.DoMessage(e.what()); });
    if (!opened) {
      action.DoErrorBanner();
      action.DoMessage("Sicherungsdatei konnte nicht dekomprimiert werden!");
      return false;
    }
    if (!stream) action.DoMessage("Sicherungsdatei wurde dekomprimiert!");
    return true;
  }

  // The request that restores this backup; the stream's end is the end of the unpacking.
  TGBAKRestoreRequest Request(bool ADisableShadow) {
    TGBAKRestoreRequest request{restoreMask(platform::WithDelimiter(workDir) + baseName + ".gbk"),
                                pageSize,
                                ADisableShadow,
                                serverVersion,
                                {}};
    if (stream)
      request.Input = [this](char *data, size_t size) {
        try {
          const size_t n = stream->Read(data, size);
          if (n == 0 && !ended) {
            ended = true;
            action.DoMessage("Sicherungsdatei wurde dekomprimiert!");
          }
          return n;
        } catch (const platform::ETcpError &) {
          throw;
        } catch (const std::exception &) {
          action.DoMessage("Sicherungsdatei konnte nicht dekomprimiert werden!");
          throw;
        }
      };
    return request;
  }

  // The unpacked backup files go once the restore has read them.
  void RemoveUnpacked() { deleteMatching(action, workDir, baseName + "*.gbk"); }

private:
  TDSServer_CustomDatabaseAction &action;
  const std::string archive, baseName, workDir;
  int32_t pageSize = 0;
  std::string serverVersion;
  std::unique_ptr<TArchiveEntryStream> stream;
  bool ended = false;
};

} // namespace

bool TDSServer_RestoreActions::safetyCopy(TDSServer_CustomDatabaseAction &action) {
  if (action.BackupZIP()) return true;
  action.DoErrorBanner();
  action.DoMessage("Fehler beim Erstellen der Sicherheitskopie der Datenbank!");
  return false;
}

// The restore of a stored set over the action's database (Restore). Run holds the action lock and a
// working folder of its own and runs the steps in their order; a step that fails sends its lines
// and ends the steps, and the frame's last steps (reconnect, events, mail, working folder, unlock)
// run in every case.
class TDSServer_RestoreActions::TRestoreJob {
public:
  TRestoreJob(TDSServer_CustomDatabaseAction &AAction, const std::string &SaveDir_Alias,
              const std::string &SaveDir_SubStruct, const std::string &BackupFileName, bool SimpleMode,
              bool AIncludeVYR, const std::string &AVYRConnectionString)
      : action(AAction), alias(SaveDir_Alias), subStruct(SaveDir_SubStruct), fileName(BackupFileName),
        simpleMode(SimpleMode), includeVYR(AIncludeVYR), vyrConnection(AVYRConnectionString) {}

  bool Run() {
    action.SetSimpleMode(simpleMode);
    TActionLockScope lock(action);
    TWorkingFolderScope folder(info(), TStart::Fresh);
    verify = info().BackupRestoreSettings().VerifyBackup();
    result = ReportFailures(
        false, [&] { return runSteps(); }, reportTo(action));
    ReportFailures([&] { afterSteps(); }, reportTo(action));
    return result;
  }

private:
  bool runSteps() {
    if (!prepare()) return false;
    if (!resolveSet()) return false;
    if (!checkFolders()) return false;
    if (verify && !safetyCopy(action)) return false;
    if (!openSet()) return false;
    return restoreDatabase();
  }

  // Nobody else may be attached.
  bool prepare() {
    action.SendServerVersion();
    action.SetProcessPriority();
    action.DoDll_CheckLoad();
    if (!action.CheckConnectedUsers()) {
      action.DoErrorBanner();
      action.DoMessage("Sicherungsaktion abgebrochen!");
      return false;
    }
    if (!simpleMode) action.DBFireEvent("EVN_BEFORE_RESTORE");
    action.DisconnectDatabase();
    reconnect = true;
    return true;
  }

  // The set's folder inside the alias folder and its base name.
  bool resolveSet() {
    std::string sub, name, reached;
    const std::string aliasFolder = TDSServer_ServerActions::GetPath(alias);
    if (aliasFolder.empty() || refuseName(subStruct, fileName, sub, name) ||
        !TDSServer_ServerActions::ResolveAliasFolder(aliasFolder, sub, reached)) {
      action.DoErrorBanner();
      action.DoMessage("Sicherungsdatei \"" + fileName + "\" ist im Sicherungsverzeichnis nicht zulässig!");
      return false;
    }
    archiveFolder = platform::WithDelimiter(config::NormalizeConnectionPath(aliasFolder)) +
                    (sub.empty() ? "" : sub + "/");
    baseName = fs::path(name).stem().string();
    return true;
  }

  bool checkFolders() {
    action.DoMessage("Prüfe Schreibzugriff im Datenbankverzeichnis!");
    if (!action.VerifyWriteAccess(folderOf(action.ActionDatabaseFile()))) return false;
    workDir = info().WorkingDir();
    if (!action.VerifyWriteAccess(workDir)) return false;
    platform::MakeServerWritableFolder(workDir);
    return true;
  }

  // The set's archive read where it lies (its volumes beside it).
  bool openSet() {
    const std::string archive = archiveFolder + baseName + ".zip";
    if (matchingFiles(archiveFolder, baseName + "*.z*").empty() || !dbfiles::IsRegularFile(archive)) {
      action.DoErrorBanner();
      action.DoMessage("Sicherungsdatei konnte nicht kopiert werden!");
      return false;
    }
    set = std::make_unique<TSetBackup>(action, archive, baseName, workDir);
    return set->Open(includeVYR);
  }

  // A failed restore leaves the database as it was unless the swap stopped part-way: only then
  // does the safety copy go back.
  bool restoreDatabase() {
    if (action.GBAKRestore(set->Request(false))) {
      set->RemoveUnpacked();
      restoreVYRPart(action, includeVYR, vyrConnection, workDir);
      return true;
    }
    action.DoErrorBanner();
    if (verify && action.DatabaseReplacedPartly()) rollBack(action);
    return false;
  }

  // An empty working folder goes silently, one with files with its line (the folder's scope).
  void afterSteps() {
    if (reconnect) action.ConnectDatabase();
    if (result) {
      action.DeleteBackupZIP();
      if (!simpleMode) {
        action.DBFireEvent("EVN_AFTER_RESTORE");
        action.UpdateDBInfoProperty(TDSServer_DBInfo_Property::pRestore);
        action.UpdateDBInfoProperty(TDSServer_DBInfo_Property::pReorg);
      }
    }
    std::error_code ec;
    const std::string folder = info().WorkingDir();
    if (fs::is_empty(folder, ec)) fs::remove(folder, ec);
    action.notify("Rücksicherung", result);
  }

  TDSServer_CustomDatabaseAction &action;
  const std::string alias, subStruct, fileName;
  const bool simpleMode, includeVYR;
  const std::string vyrConnection;

  bool verify = false, result = false, reconnect = false;
  std::string archiveFolder, baseName, workDir;
  std::unique_ptr<TSetBackup> set;
};

// The restore of an archive received into the working folder the caller has set (a VYR restore):
// the same steps without the lock and the events; the received archive goes with that folder.
class TDSServer_RestoreActions::TReceivedRestoreJob {
public:
  TReceivedRestoreJob(TDSServer_CustomDatabaseAction &AAction, const std::string &AArchive)
      : action(AAction), archive(AArchive), baseName(fs::path(AArchive).stem().string()) {}

  bool Run() {
    action.SetSimpleMode(true);
    {
      TWorkingFolderScope folder(info(), TStart::Given);
      verify = info().BackupRestoreSettings().VerifyBackup();
      result = ReportFailures(
          false, [&] { return runSteps(); }, reportTo(action));
      ReportFailures(
          [&] {
            if (result) action.DeleteBackupZIP();
          },
          reportTo(action));
    }
    ReportFailures([&] { action.notify("Rücksicherung", result); }, reportTo(action));
    return result;
  }

private:
  bool runSteps() {
    if (!prepare()) return false;
    if (!checkFolders()) return false;
    if (verify && !safetyCopy(action)) return false;
    set = std::make_unique<TSetBackup>(action, archive, baseName, workDir);
    if (!set->Open(false)) return false;
    return restoreDatabase();
  }

  bool prepare() {
    action.SendServerVersion();
    action.SetProcessPriority();
    if (!action.CheckConnectedUsers()) return false;
    action.DisconnectDatabase();
    return true;
  }

  bool checkFolders() {
    action.DoMessage("Prüfe Schreibzugriff im Datenbankverzeichnis!");
    if (!action.VerifyWriteAccess(folderOf(action.ActionDatabaseFile()))) {
      action.DoErrorBanner();
      action.DoMessage("Keine Schreibberechtigung im Datenbankverzeichnis!");
      return false;
    }
    workDir = info().WorkingDir();
    if (!action.VerifyWriteAccess(workDir)) {
      action.DoErrorBanner();
      action.DoMessage("Keine Schreibberechtigung im Arbeitsverzeichnis (" + workDir + ")!");
      return false;
    }
    platform::MakeServerWritableFolder(workDir);
    return true;
  }

  // The received archive's files go after the restore has read them.
  bool restoreDatabase() {
    const bool restored = action.GBAKRestore(set->Request(false));
    set.reset();
    deleteMatching(action, folderOf(archive), baseName + "*.z*");
    if (restored) return true;
    action.DoErrorBanner();
    if (verify && action.DatabaseReplacedPartly()) rollBack(action);
    return false;
  }

  TDSServer_CustomDatabaseAction &action;
  const std::string archive, baseName;
  bool verify = false, result = false;
  std::string workDir;
  std::unique_ptr<TSetBackup> set;
};

// The reorganisation: the database's backup streamed straight into a restore beside it, swapped in
// (StreamedReorganisation), with the safety copy first when VerifyBackup is set; with gbak's segment
// files, or the overlap switched off, backed up into the working folder and restored from there.
// Nobody else may be attached. Run holds the action lock and a working folder of its own; the
// frame's last steps (roll-back where a swap stopped part-way, reconnect, events, mail) run in
// every case.
class TDSServer_RestoreActions::TReorgJob {
public:
  TReorgJob(TDSServer_CustomDatabaseAction &AAction, bool SimpleMode)
      : action(AAction), simpleMode(SimpleMode) {}

  bool Run() {
    action.SetSimpleMode(simpleMode);
    TActionLockScope lock(action);
    TWorkingFolderScope folder(info(), TStart::Fresh);
    verify = info().BackupRestoreSettings().VerifyBackup();
    result = ReportFailures(
        false, [&] { return runSteps(); }, reportTo(action));
    // A failure of the last steps fails the job, as the mail then says.
    result = ReportFailures(
        false,
        [&] {
          afterSteps();
          return result;
        },
        reportTo(action));
    ReportFailures([&] { action.notify("Reorganisation", result); }, reportTo(action));
    return result;
  }

private:
  bool runSteps() {
    if (!prepare()) return false;
    action.DisconnectDatabase();
    return ReportFailures(
        false, [&] { return backupAndRestore(); }, reportTo(action));
  }

  bool prepare() {
    action.SendServerVersion();
    action.SetProcessPriority();
    action.DoDll_CheckLoad();
    if (!action.CheckConnectedUsers()) {
      action.DoMessage("Aktion abgebrochen!");
      return false;
    }
    if (!simpleMode) {
      action.CheckLimboTransactions();
      const bool swappable = !action.ReportDocumentsSize(false);
      action.DBFireEvent("EVN_BEFORE_REORG");
      if (swappable) action.ReportDocumentsSize(true);
    }
    reconnect = true;
    return true;
  }

  // "Reorganisation abgeschlossen!" follows whatever the outcome.
  bool backupAndRestore() {
    if (verify) {
      if (!safetyCopy(action)) return false;
      safetyCopyMade = true;
    }
    platform::MakeServerWritableFolder(info().WorkingDir());
    const std::string backupFile = config::NormalizeConnectionPath(info().WorkingDirTempFileName());
    action.DoMessage("Bitte warten! Reorganisation läuft.");
    const int32_t pageSize = action.DatabasePageSize();
    bool ok = false;
    // gbak's segment files keep the backup into files: the server writes several of them.
    if (TDSServer_CustomDatabaseAction::OverlappedSteps() && !info().BackupRestoreSettings().MultiFileDBS()) {
      ok = action.StreamedReorganisation(backupFile, pageSize);
    } else {
      ok = action.GBAKBackup(backupFile);
      if (ok) ok = action.GBAKRestore({restoreMask(backupFile), pageSize, true, info().ServerVersion(), {}});
    }
    action.DoMessage("Reorganisation abgeschlossen!");
    deleteMatching(action, folderOf(backupFile), fs::path(backupFile).stem().string() + "*");
    return ok;
  }

  // A failed restore leaves the database as it was unless the swap stopped part-way: only then
  // would the safety copy put back anything but what others committed meanwhile.
  void afterSteps() {
    if (!reconnect) return;
    if (!result && safetyCopyMade && action.DatabaseReplacedPartly()) {
      action.DisconnectDatabase();
      TDSServer_RestoreActions::RestoreZIP(action);
    }
    action.DeleteBackupZIP();
    action.ConnectDatabase();
    if (result && !simpleMode) {
      action.DBFireEvent("EVN_AFTER_REORG");
      action.UpdateDBInfoProperty(TDSServer_DBInfo_Property::pReorg);
    }
  }

  TDSServer_CustomDatabaseAction &action;
  const bool simpleMode;
  bool verify = false, result = false, reconnect = false, safetyCopyMade = false;
};

bool TDSServer_RestoreActions::RestoreZIP(TDSServer_CustomDatabaseAction &AAction) {
  const std::string safety = AAction.BackupZIPFile();
  if (safety.empty() || !dbfiles::IsRegularFile(safety)) return false;
  AAction.DoMessage("Sicherheitskopie der Datenbank wird zurück geschrieben!");
  const std::vector<std::string> files = AAction.DatabaseFilesList();
  if (files.empty()) return false;

  // Unpacked beside the safety copy first: the database is touched only once all of it is there.
  const std::string stage =
      platform::WithDelimiter(info().WorkingDir()) + "safety-" + AAction.GUID().ToString();
  std::error_code ec;
  fs::create_directories(stage, ec);
  struct StageCleanup {
    std::string dir;
    ~StageCleanup() {
      std::error_code e;
      fs::remove_all(dir, e);
    }
  } cleanup{stage};
  TDS_Server_CustomZipFile &zip = *AAction.GetZipFile();
  zip.SetFilesList({"*.*"});
  zip.SetZipName(safety);
  zip.SetBaseDir(stage);
  if (!zip.UnZip()) return false;
  for (const auto &f : files)
    if (!dbfiles::IsRegularFile(platform::WithDelimiter(stage) + fs::path(f).filename().string()))
      return false;

  // Swapped in only while nobody is attached (the action's frame checks that with the server).
  std::vector<std::pair<std::string, std::string>> swaps;
  for (const auto &f : files)
    swaps.emplace_back(platform::WithDelimiter(stage) + fs::path(f).filename().string(), f);
  if (!AAction.SwapDatabaseFiles(swaps)) return false;
  for (const auto &f : files)
    if (!dbfiles::IsRegularFile(f)) return false;
  return true;
}

bool TDSServer_RestoreActions::Reorg(TDSServer_CustomDatabaseAction &AAction, bool SimpleMode) {
  return TReorgJob(AAction, SimpleMode).Run();
}

bool TDSServer_RestoreActions::Restore(TDSServer_CustomDatabaseAction &AAction,
                                       const std::string &SaveDir_Alias, const std::string &SaveDir_SubStruct,
                                       const std::string &BackupFileName, bool SimpleMode, bool AIncludeVYR,
                                       const std::string &AVYRConnectionString) {
  return TRestoreJob(AAction, SaveDir_Alias, SaveDir_SubStruct, BackupFileName, SimpleMode, AIncludeVYR,
                     AVYRConnectionString)
      .Run();
}

bool TDSServer_RestoreActions::RestoreReceivedBackup(TDSServer_CustomDatabaseAction &AAction,
                                                     const std::string &AArchive) {
  return TReceivedRestoreJob(AAction, AArchive).Run();
}

} // namespace vesk::service
