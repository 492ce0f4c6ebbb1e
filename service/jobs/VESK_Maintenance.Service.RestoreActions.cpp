#include "service/jobs/VESK_Maintenance.Service.RestoreActions.h"

#include "config/ConnectionStrings.h"
#include "platform/IOHandler.h"
#include "platform/PathDelimiter.h"
#include "platform/ServerFiles.h"
#include "platform/Wildcard.h"
#include "service/VESK_Maintenance.Tools.h"
#include "service/jobs/TCustomMaintenanceServiceWrapper.h"
#include "service/jobs/TDSServer_CustomDatabaseAction.Files.h"
#include "service/jobs/TDSServer_CustomDatabaseAction.h"
#include "service/jobs/TDSServer_Information.h"
#include "service/jobs/TDSServer_StepAhead.h"
#include "service/jobs/TDS_Server_CustomZipFile.h"
#include "service/jobs/VESK_Maintenance.Service.FBDB_Actions.h"
#include "service/jobs/VESK_Maintenance.Service.ServerActions.h"
#include "service/jobs/VESK_Maintenance.Service.VYRActions.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace vesk::service {

namespace fs = std::filesystem;

namespace {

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

// Silent: the files are the job's own in the working folder.
void deleteMatching(TDSServer_Custom &A, const std::string &AFolder, const std::string &AMask) {
  const std::vector<std::string> files = matchingFiles(AFolder, AMask);
  if (!files.empty()) A.SHFilesDelete(files, true);
}

TDSServer_Information &info() {
  return TDSServer_Custom::DSServerInfo();
}

// A job starts in a working folder of its own; one an earlier job of the connection removed is never
// used again.
void freshWorkingDir() {
  info().SetWorkingDir({});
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

// The stored set copied into the working folder and unpacked there, its copied archive files deleted
// again; the archive's page size and server version. Only A's own objects and the arguments are
// used, so that it may run beside the safety copy.
bool fetchSet(TDSServer_CustomAction &A, const std::string &archiveFolder, const std::string &B,
              const std::string &workDir, bool AIncludeVYR, int32_t &APageSize, std::string &AServerVersion) {
  const std::vector<std::string> archiveFiles = matchingFiles(archiveFolder, B + "*.z*");
  if (archiveFiles.empty() || !A.SHFileCopy(archiveFiles, platform::WithDelimiter(workDir))) {
    A.DoErrorBanner();
    A.DoMessage("Sicherungsdatei konnte nicht kopiert werden!");
    return false;
  }
  const std::string archive = platform::WithDelimiter(workDir) + B + ".zip";
  A.DoMessage("Prüfe ReadOnly-Attribut!");
  if (!TDSServer_CustomAction::MakeFileWriteable(archive)) {
    A.DoErrorBanner();
    A.DoMessage("ReadOnly-Attribut konnte nicht gelöscht werden");
    return false;
  }

  TDS_Server_CustomZipFile &zip = *A.GetZipFile();
  zip.SetZipName(archive);
  zip.SetBaseDir(workDir);
  std::vector<std::string> masks{B + "*.*"};
  if (AIncludeVYR) masks.push_back("VYR_BACKUP*.*");
  zip.SetFilesList(masks);
  APageSize = zip.PageSize();
  AServerVersion = zip.BackupServerVersion();

  A.DoMessage("Sicherungsdatei wird dekomprimiert!");
  if (!zip.UnZip()) {
    A.DoErrorBanner();
    A.DoMessage("Sicherungsdatei konnte nicht dekomprimiert werden!");
    return false;
  }
  deleteMatching(A, workDir, B + "*.z*");
  A.DoMessage("Sicherungsdatei wurde dekomprimiert!");

  return true;
}

// Runs the job body; an error other than the client's disappearance becomes the banner and its text.
template <class F> bool guarded(TDSServer_CustomDatabaseAction &A, F &&body) {
  try {
    return body();
  } catch (const platform::ETcpError &) {
    throw;
  } catch (const std::exception &e) {
    A.DoErrorBanner();
    A.DoMessage(e.what());
    return false;
  }
}

// The roll-back after a failed restore over the database (the safety copy exists).
void rollBack(TDSServer_CustomDatabaseAction &A) {
  A.DisconnectDatabase();
  A.DoMessage("Ursprungszustand wird wieder hergestellt!");
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  if (TDSServer_RestoreActions::RestoreZIP(A)) {
    A.DoMessage("Ursprungszustand wurde wieder hergestellt!");
  } else {
    A.DoErrorBanner();
    A.DoMessage("Ursprungszustand konnte nicht wieder hergestellt werden!");
  }
}

// The restored database records the VYR connection string of this restore (none without the VYR
// part), and the VYR database is restored from the files unpacked into the working folder. Neither
// changes the outcome of the restore of the database itself.
void restoreVYRPart(TDSServer_CustomDatabaseAction &A, bool AIncludeVYR, const std::string &AConnection,
                    const std::string &AWorkDir) {
  bool started = false, restored = false;
  try {
    A.SetVYRConnectionString(AIncludeVYR ? AConnection : std::string());
    if (!AIncludeVYR) return;
    auto service = std::make_shared<TVYRRestoreService>(&A);
    const std::string recorded = A.VYRConnectionString();
    service->SetConnectionString(recorded);
    service->SetWorkingDir(AWorkDir);
    A.DoMessage("VYR-Sicherung wird zurück geschrieben!");
    started = true;
    // Without a recorded string there is no host to ask.
    restored = !recorded.empty() && TDSServer_VYRActions::RestoreVYRDatabase(A, *service);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  } catch (const platform::ETcpError &) {
    throw;
  } catch (const std::exception &e) {
    A.DoErrorBanner();
    A.DoMessage(e.what());
  }
  if (started)
    A.DoMessage(restored ? "VYR-Sicherung wurde zurück geschrieben!"
                         : "VYR-Sicherung konnte nicht zurück geschrieben werden!");
}

} // namespace

bool TDSServer_RestoreActions::RestoreZIP(TDSServer_CustomDatabaseAction &A) {
  const std::string safety = A.BackupZIPFile();
  if (safety.empty() || !dbfiles::IsRegularFile(safety)) return false;
  A.DoMessage("Sicherheitskopie der Datenbank wird zurück geschrieben!");
  const std::vector<std::string> files = A.DatabaseFilesList();
  if (files.empty()) return false;

  // Unpacked beside the safety copy first: the database is touched only once all of it is there.
  const std::string stage = platform::WithDelimiter(info().WorkingDir()) + "safety-" + A.GUID().ToString();
  std::error_code ec;
  fs::create_directories(stage, ec);
  struct StageCleanup {
    std::string dir;
    ~StageCleanup() {
      std::error_code e;
      fs::remove_all(dir, e);
    }
  } cleanup{stage};
  TDS_Server_CustomZipFile &zip = *A.GetZipFile();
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
  if (!A.SwapDatabaseFiles(swaps)) return false;
  for (const auto &f : files)
    if (!dbfiles::IsRegularFile(f)) return false;
  return true;
}

// Reorg's backup into the working folder, restored at once over the database (with the safety copy
// first when VerifyBackup is set). "Reorganisation abgeschlossen!" follows whatever the outcome.
bool TDSServer_RestoreActions::backupAndRestore(TDSServer_CustomDatabaseAction &A, bool verify,
                                                bool &safetyCopy) {
  if (verify) {
    if (!A.BackupZIP()) {
      A.DoErrorBanner();
      A.DoMessage("Fehler beim Erstellen der Sicherheitskopie der Datenbank!");
      return false;
    }
    safetyCopy = true;
  }
  platform::MakeServerWritableFolder(info().WorkingDir());
  const std::string backupFile = config::NormalizeConnectionPath(info().WorkingDirTempFileName());
  A.DoMessage("Bitte warten! Reorganisation läuft.");
  const int32_t pageSize = A.DatabasePageSize();
  bool ok = A.GBAKBackup(backupFile);
  if (ok) {
    ok = A.GBAKRestore({restoreMask(backupFile), pageSize, true, info().ServerVersion()});
  }
  A.DoMessage("Reorganisation abgeschlossen!");
  deleteMatching(A, folderOf(backupFile), fs::path(backupFile).stem().string() + "*");
  return ok;
}

// The reorganisation up to its events: nobody else may be attached. An error of the backup and
// restore fails them and the job goes on with its roll-back and reconnect.
bool TDSServer_RestoreActions::reorganise(TDSServer_CustomDatabaseAction &A, bool SimpleMode, bool verify) {
  A.SendServerVersion();
  A.SetProcessPriority();
  A.DoDll_CheckLoad();
  if (!A.CheckConnectedUsers()) {
    A.DoMessage("Aktion abgebrochen!");
    return false;
  }
  if (!SimpleMode) {
    A.CheckLimboTransactions();
    const bool swappable = !A.ReportDocumentsSize(false);
    A.DBFireEvent("EVN_BEFORE_REORG");
    if (swappable) A.ReportDocumentsSize(true);
  }
  A.DisconnectDatabase();
  bool safetyCopy = false;
  const bool ok = guarded(A, [&] { return backupAndRestore(A, verify, safetyCopy); });
  // A failed restore leaves the database as it was unless the swap stopped part-way: only then
  // would the safety copy put back anything but what others committed meanwhile.
  if (!ok && safetyCopy && A.DatabaseReplacedPartly()) {
    A.DisconnectDatabase();
    RestoreZIP(A);
  }
  A.DeleteBackupZIP();
  A.ConnectDatabase();
  if (ok && !SimpleMode) {
    A.DBFireEvent("EVN_AFTER_REORG");
    A.UpdateDBInfoProperty(TDSServer_DBInfo_Property::pReorg);
  }
  return ok;
}

// The mail, then the working folder goes; the next job of this connection gets one of its own.
bool TDSServer_RestoreActions::endReorg(TDSServer_CustomDatabaseAction &A, bool result) {
  A.notify("Reorganisation", result);
  info().CleanupWorkingDir();
  info().SetWorkingDir({});
  return true;
}

bool TDSServer_RestoreActions::Reorg(TDSServer_CustomDatabaseAction &A, bool SimpleMode) {
  A.SetSimpleMode(SimpleMode);
  TActionLockScope lock(A);
  freshWorkingDir();
  const bool verify = info().BackupRestoreSettings().VerifyBackup();
  const bool result = guarded(A, [&] { return reorganise(A, SimpleMode, verify); });
  guarded(A, [&] { return endReorg(A, result); });
  return result;
}

// With VerifyBackup the set is copied and unpacked on a thread of its own while the safety copy is
// packed (the one reads the alias folder and writes the working folder, the other reads the
// database's files); the set's lines follow the safety copy's, as when the steps run one after the
// other. A failed safety copy ends the job as before: the set's lines are dropped, its files go with
// the working folder.
bool TDSServer_RestoreActions::safetyCopyAndSet(TDSServer_CustomDatabaseAction &A, bool verify,
                                                const std::string &archiveFolder, const std::string &B,
                                                const std::string &workDir, bool AIncludeVYR,
                                                int32_t &APageSize, std::string &AServerVersion) {
  if (!verify || !TDSServer_CustomDatabaseAction::OverlappedSteps()) {
    if (verify && !A.BackupZIP()) {
      A.DoErrorBanner();
      A.DoMessage("Fehler beim Erstellen der Sicherheitskopie der Datenbank!");
      return false;
    }
    return fetchSet(A, archiveFolder, B, workDir, AIncludeVYR, APageSize, AServerVersion);
  }
  auto fetched = std::make_shared<std::pair<int32_t, std::string>>();
  TDSServer_StepAhead fetch(
      [=](TDSServer_CustomAction &root) {
        return fetchSet(root, archiveFolder, B, workDir, AIncludeVYR, fetched->first, fetched->second);
      },
      false);
  if (!A.BackupZIP()) {
    fetch.Cancel();
    A.DoErrorBanner();
    A.DoMessage("Fehler beim Erstellen der Sicherheitskopie der Datenbank!");
    return false;
  }
  const bool ok = fetch.Finish(A);
  std::tie(APageSize, AServerVersion) = *fetched;
  return ok;
}

bool TDSServer_RestoreActions::Restore(TDSServer_CustomDatabaseAction &A, const std::string &SaveDir_Alias,
                                       const std::string &SaveDir_SubStruct,
                                       const std::string &BackupFileName, bool SimpleMode, bool AIncludeVYR,
                                       const std::string &AVYRConnectionString) {
  bool result = true;
  A.SetSimpleMode(SimpleMode);
  TActionLockScope lock(A);
  freshWorkingDir();
  const bool verify = info().BackupRestoreSettings().VerifyBackup();
  bool reconnect = false;
  result = guarded(A, [&] {
    A.SendServerVersion();
    A.SetProcessPriority();
    A.DoDll_CheckLoad();
    if (!A.CheckConnectedUsers()) {
      A.DoErrorBanner();
      A.DoMessage("Sicherungsaktion abgebrochen!");
      return false;
    }
    if (!SimpleMode) A.DBFireEvent("EVN_BEFORE_RESTORE");
    A.DisconnectDatabase();
    reconnect = true;

    std::string sub, name;
    const std::string aliasFolder = TDSServer_ServerActions::GetPath(SaveDir_Alias);
    std::string reached;
    if (aliasFolder.empty() || refuseName(SaveDir_SubStruct, BackupFileName, sub, name) ||
        !TDSServer_ServerActions::ResolveAliasFolder(aliasFolder, sub, reached)) {
      A.DoErrorBanner();
      A.DoMessage("Sicherungsdatei \"" + BackupFileName + "\" ist im Sicherungsverzeichnis nicht zulässig!");
      return false;
    }
    const std::string archiveFolder = platform::WithDelimiter(config::NormalizeConnectionPath(aliasFolder)) +
                                      (sub.empty() ? "" : sub + "/");
    const std::string B = fs::path(name).stem().string();

    A.DoMessage("Prüfe Schreibzugriff im Datenbankverzeichnis!");
    if (!A.VerifyWriteAccess(folderOf(A.ActionDatabaseFile()))) return false;
    const std::string workDir = info().WorkingDir();
    if (!A.VerifyWriteAccess(workDir)) return false;
    platform::MakeServerWritableFolder(workDir);

    int32_t pageSize = 0;
    std::string serverVersion;
    if (!safetyCopyAndSet(A, verify, archiveFolder, B, workDir, AIncludeVYR, pageSize, serverVersion))
      return false;

    const std::string backupFile = platform::WithDelimiter(workDir) + B + ".gbk";
    if (A.GBAKRestore({restoreMask(backupFile), pageSize, false, serverVersion})) {
      deleteMatching(A, workDir, B + "*.gbk");
      restoreVYRPart(A, AIncludeVYR, AVYRConnectionString, workDir);
      return true;
    }
    A.DoErrorBanner();
    if (verify && A.DatabaseReplacedPartly()) rollBack(A);
    return false;
  });

  guarded(A, [&] {
    if (reconnect) A.ConnectDatabase();
    if (result) {
      A.DeleteBackupZIP();
      if (!SimpleMode) {
        A.DBFireEvent("EVN_AFTER_RESTORE");
        A.UpdateDBInfoProperty(TDSServer_DBInfo_Property::pRestore);
        A.UpdateDBInfoProperty(TDSServer_DBInfo_Property::pReorg);
      }
    }
    std::error_code ec;
    const std::string workDir = info().WorkingDir();
    if (fs::is_empty(workDir, ec)) fs::remove(workDir, ec);
    A.notify("Rücksicherung", result);
    info().CleanupWorkingDir();
    info().SetWorkingDir({});
    return true;
  });
  return result;
}

bool TDSServer_RestoreActions::RestoreReceivedBackup(TDSServer_CustomDatabaseAction &A,
                                                     const std::string &AArchive) {
  A.SetSimpleMode(true);
  const bool verify = info().BackupRestoreSettings().VerifyBackup();
  bool result = guarded(A, [&] {
    A.SendServerVersion();
    A.SetProcessPriority();
    if (!A.CheckConnectedUsers()) return false;
    A.DisconnectDatabase();
    A.DoMessage("Prüfe Schreibzugriff im Datenbankverzeichnis!");
    if (!A.VerifyWriteAccess(folderOf(A.ActionDatabaseFile()))) {
      A.DoErrorBanner();
      A.DoMessage("Keine Schreibberechtigung im Datenbankverzeichnis!");
      return false;
    }
    const std::string workDir = info().WorkingDir();
    if (!A.VerifyWriteAccess(workDir)) {
      A.DoErrorBanner();
      A.DoMessage("Keine Schreibberechtigung im Arbeitsverzeichnis (" + workDir + ")!");
      return false;
    }
    platform::MakeServerWritableFolder(workDir);
    if (verify && !A.BackupZIP()) {
      A.DoErrorBanner();
      A.DoMessage("Fehler beim Erstellen der Sicherheitskopie der Datenbank!");
      return false;
    }
    TDS_Server_CustomZipFile &zip = *A.GetZipFile();
    zip.SetZipName(AArchive);
    zip.SetBaseDir(workDir);
    zip.SetFilesList({"*.*"});
    const int32_t pageSize = zip.PageSize();
    const std::string serverVersion = zip.BackupServerVersion();
    A.DoMessage("Sicherungsdatei wird dekomprimiert!");
    if (!zip.UnZip()) return false;
    const std::string B = fs::path(AArchive).stem().string();
    deleteMatching(A, folderOf(AArchive), B + "*.z*");
    A.DoMessage("Sicherungsdatei wurde dekomprimiert!");
    if (A.GBAKRestore(
            {restoreMask(platform::WithDelimiter(workDir) + B + ".gbk"), pageSize, false, serverVersion}))
      return true;
    A.DoErrorBanner();
    if (verify && A.DatabaseReplacedPartly()) rollBack(A);
    return false;
  });
  guarded(A, [&] {
    if (result) A.DeleteBackupZIP();
    const std::string workDir = info().WorkingDir();
    std::error_code ec;
    if (fs::exists(workDir, ec)) TVESK_Maintenance_Tools::DeleteDirectory(workDir);
    // The next job of this connection gets a working folder of its own.
    info().SetWorkingDir({});
    A.notify("Rücksicherung", result);
    return true;
  });
  return result;
}

} // namespace vesk::service
