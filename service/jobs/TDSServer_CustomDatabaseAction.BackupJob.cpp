// The full backup and the backup with reorganisation: the numbered backup set (description file and
// archive) made in the working folder and copied into the alias folders. TBackupJob runs the steps in
// their order; each step that fails sends its lines and ends the job, and the frame's last steps
// (reconnect, clean-up of the working folder, events, mail, unlock) run in every case.
//
// The full backup streams (TDSServer_BackupStream): the server's backup, the packing of its bytes
// and the verification restore run at the same time, and no backup file is written. The backup with
// reorganisation streams the same way, its restore into a target beside the database in place of
// the verification (the backup's proof), swapped in after the backup and the restore succeeded.
// Today's path, one step after the other over a backup file in the working folder, stays where the
// stream does not apply: gbak's segment files (the server writes several files), and while the
// overlap is switched off. An enciphered set streams too: its entry is enciphered on the way into
// the archive (the verification reads the plain bytes). The VYR part is made after the
// verification (or the reorganisation), as without the stream; its files follow the streamed entry
// in the archive, which stays hidden until then.
#include "service/jobs/TDSServer_CustomDatabaseAction.h"

#include "config/ConnectionStrings.h"
#include "platform/FileDescriptor.h"
#include "platform/PathDelimiter.h"
#include "platform/ServerFiles.h"
#include "service/jobs/TCustomMaintenanceServiceWrapper.h"
#include "service/jobs/TDSServer_BackupStream.h"
#include "service/jobs/TDSServer_CustomDatabaseAction.Files.h"
#include "service/jobs/TDSServer_Information.h"
#include "service/jobs/TDS_Server_CustomZipFile.h"
#include "service/jobs/VESK_Maintenance.Service.JobLeftovers.h"
#include "service/jobs/VESK_Maintenance.Service.RestoreActions.h"
#include "service/jobs/VESK_Maintenance.Service.ServerActions.h"
#include "service/jobs/VESK_Maintenance.Service.VYRActions.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace vesk::service {

namespace {

std::atomic<bool> gOverlappedSteps{true};

// The next set name of a folder: past every description file and past every archive volume left
// without one (a copy cut short), so that a new set never mixes with old volumes.
std::string nextFreeSetName(TDSServer_Information &info, const std::string &folder) {
  std::string name = info.NextBackupFileName(folder);
  long long next = std::atoll(name.c_str());
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    const std::string stem = fs::path(entry).stem().string();
    const std::string ext = fs::path(entry).extension().string();
    if (stem.size() != 8 || ext.size() < 2 || std::tolower(static_cast<unsigned char>(ext[1])) != 'z' ||
        !std::all_of(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    next = std::max(next, std::atoll(stem.c_str()) + 1);
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.8lld", next);
  return text;
}

} // namespace

class TDSServer_CustomDatabaseAction::TBackupJob {
public:
  TBackupJob(TDSServer_CustomDatabaseAction &AAction, bool AReorg, const std::string &SaveDir_Alias,
             const std::string &SaveDir_SubStruct, const std::string &BackupName,
             const std::string &BackupTitle, bool SimpleMode, bool AIncludeVYR)
      : action(AAction), info(DSServerInfo()), reorg(AReorg), alias(SaveDir_Alias),
        subStruct(SaveDir_SubStruct), backupName(BackupName), title(BackupTitle), simpleMode(SimpleMode),
        includeVYR(AIncludeVYR) {}

  bool Run() {
    action.FSimpleMode = simpleMode;
    decideVYRPart();
    TActionLockScope lock(action);
    workingFolder.emplace(info);
    try {
      const bool stepsDone = ReportFailures(
          false, [&] { return runSteps(); },
          [&](const std::exception &e) {
            action.DoErrorBanner();
            action.DoMessage(e.what());
          });
      if (!stepsDone) result = false;
    } catch (const platform::ETcpError &) {
      // The client has gone: no unlock line to send.
      lock.Release(true);
      throw;
    }
    cleanUp();
    afterSteps();
    lock.Release();
    return result;
  }

private:
  bool runSteps() {
    startJob();
    if (!(reorg ? prepareReorganisation() : prepareBackup())) return false;
    if (!chooseSetNames()) return false;
    if (!checkFolders()) return false;
    if (streams()) {
      if (!streamDatabase()) return false;
    } else {
      if (!backupDatabase()) return false;
    }
    verified = reorg ? reorganise() : verify();
    nameTheSet();
    if (!writeDescription()) return false;
    backupVYRPart();
    if (!packArchive()) return false;
    if (!copySet()) return false;
    copyToFurtherTargets();
    return true;
  }

  // The VYR database's backup goes into the same archive when the client asks for it (includeVYR)
  // and the database has a VYR connection. A database that cannot be read here fails the job in
  // its own steps; the VYR part is then not wanted.
  void decideVYRPart() {
    vyrWanted = false;
    if (!includeVYR) return;
    try {
      vyrConnection = action.VYRConnectionString();
    } catch (const std::exception &) {
      vyrConnection.clear();
    }
    vyrWanted = !vyrConnection.empty();
  }

  // The reorganisation restores over the database and keeps its connection for the checks.
  void startJob() {
    if (!reorg) action.DisconnectDatabase();
    action.SendServerVersion();
    action.SetProcessPriority();
  }

  // Other attachments are only reported: a backup runs beside them.
  bool prepareBackup() {
    action.CheckConnectedUsers();
    if (!simpleMode) {
      action.DBFireEvent("EVN_BEFORE_BACKUP");
      action.CheckLimboTransactions();
      action.ReportDocumentsSize(false);
    }
    return true;
  }

  // Nobody else may be attached; the safety copy is made before the database is touched.
  bool prepareReorganisation() {
    if (!action.CheckConnectedUsers()) {
      action.DoMessage("Sicherungsaktion abgebrochen!");
      return false;
    }
    if (!simpleMode) {
      action.CheckLimboTransactions();
      const bool nothingToSwap = action.ReportDocumentsSize(false);
      action.DBFireEvent("EVN_BEFORE_BACKUP");
      action.DBFireEvent("EVN_BEFORE_REORG");
      // The line then shows the size after the events.
      if (!nothingToSwap) action.ReportDocumentsSize(true);
    }
    action.DisconnectDatabase();
    if (info.BackupRestoreSettings().VerifyBackup() && !action.BackupZIP()) {
      action.DoErrorBanner();
      action.DoMessage("Fehler beim Erstellen der Sicherheitskopie der Datenbank!");
      return false;
    }
    return true;
  }

  // The target folder, the further targets of this connection and the set's name in the working
  // folder: every copy of the set has one name, the next number that is free in all target folders.
  bool chooseSetNames() {
    useEncryption = TDSServer_ServerActions::GetUseEncryption(alias);
    if (!action.resolveTargetFolder(alias, subStruct, targetDir)) {
      action.DoMessage("Sicherungsaktion abgebrochen!");
      return false;
    }
    for (const std::string &further : info.AliasNames()) {
      std::string folder;
      if (action.resolveTargetFolder(further, subStruct, folder)) extraDirs.push_back(folder);
    }
    baseName = nextFreeSetName(info, targetDir);
    for (const std::string &folder : extraDirs)
      baseName = std::max(baseName, nextFreeSetName(info, folder));
    workingDir = platform::WithDelimiter(info.WorkingDir());
    platform::MakeServerWritableFolder(info.WorkingDir());
    wdDescription = workingDir + baseName + ".bfd";
    wdBackup = workingDir + baseName + ".gbk";
    wdArchive = workingDir + baseName + ".zip";
    placedArchive = wdArchive;
    return true;
  }

  bool checkFolders() {
    action.DoMessage("Prüfe Schreibzugriff im temporären Verzeichnis!");
    if (!action.VerifyWriteAccess(workingDir)) {
      action.DoMessage("Sicherungsaktion abgebrochen!");
      return false;
    }
    action.DoMessage("Erstelle Sicherungsverzeichnis");
    if (!action.CreateBackupDirectory(targetDir)) return false;
    action.DoMessage("Prüfe Schreibzugriff in Sicherungsverzeichnissen!");
    if (!action.VerifyWriteAccess(targetDir)) {
      action.DoMessage("Sicherungsaktion abgebrochen!");
      return false;
    }
    return true;
  }

  // Where the backup streams: see the head of this file.
  bool streams() const {
    const auto &settings = info.BackupRestoreSettings();
    return gOverlappedSteps && !settings.MultiFileDBS();
  }

  // The backup streamed into the archive and the verification; the archive waits, hidden, for the
  // set's name and description (packArchive). The set's time stamp: when the backup began.
  // The VYR backup's files follow the backup in the archive (asked once they are made).
  bool streamDatabase() {
    pageSize = action.DatabasePageSize();
    timeStamp = platform::Now();
    // The reorganisation's restore, into a target beside the database, is the backup's proof.
    if (reorg) reorgTarget = action.RestoreTargetName();
    stream = action.StreamBackup(
        wdBackup, wdArchive, useEncryption, pageSize, [this] { return vyrFiles(); }, reorgTarget);
    return stream != nullptr;
  }

  // The page size is read before the backup: the verification and the reorganisation restore with it.
  bool backupDatabase() {
    pageSize = action.DatabasePageSize();
    if (!action.GBAKBackup(wdBackup)) {
      action.DoErrorBanner();
      action.DoMessage("Sicherungsaktion abgebrochen!");
      return false;
    }
    return true;
  }

  void removeBackupFiles() {
    if (dbfiles::IsRegularFile(wdBackup)) action.SHFileDelete(wdBackup, true);
    for (const std::string &file : action.FBackupFilesWritten)
      if (dbfiles::IsRegularFile(file)) action.SHFileDelete(file, true);
  }

  // The scratch restore that proves the backup file can be read; passed without VerifyBackup.
  bool verify() {
    if (stream) return stream->FinishVerification(action);
    if (!info.BackupRestoreSettings().VerifyBackup()) return true;
    return action.verifyBackupFile(wdBackup, pageSize);
  }

  // The backup restored over the database itself: the streamed restore into its target swapped
  // in, or the backup file restored.
  bool reorganise() {
    action.DoMessage("Bitte warten! Reorganisation läuft.");
    return ReportFailures(
        false,
        [&] {
          std::string mask = wdBackup;
          if (action.FBackupFilesWritten.size() > 1) mask = workingDir + baseName + "_???.gbk";
          const bool ok = stream ? action.SwapInRestore(reorgTarget, stream->FinishVerification(action), {})
                                 : action.GBAKRestore({mask, pageSize, true, info.ServerVersion(), {}});
          action.DoMessage(ok ? "Reorganisation abgeschlossen!"
                              : "Fehler bei der Reorganisation der Datenbank!");
          return ok;
        },
        [&](const std::exception &e) {
          action.DoErrorBanner();
          action.DoMessage(e.what());
          action.DoMessage("Fehler bei der Reorganisation der Datenbank!");
        });
  }

  // A backup that failed its proof is still stored, as "Defekt_" set with a "(Defekt) " name, and
  // the job answers false. A failed reorganisation leaves the database as it was unless the swap
  // stopped part-way: only then does the safety copy go back.
  void nameTheSet() {
    setName = backupName;
    if (!verified) {
      result = false;
      if (reorg && action.DatabaseReplacedPartly()) {
        action.DisconnectDatabase();
        TDSServer_RestoreActions::RestoreZIP(action);
      }
      action.DoMessage("Die Sicherungsdatei ist defekt!");
      wdDescription = FileNameAddPrefix(wdDescription, "Defekt_");
      setName = "(Defekt) " + backupName;
    }
    wdArchive = fs::path(wdDescription).replace_extension(".zip").string();
    placedArchive = wdArchive;
  }

  // The set's time stamp: when its streamed backup began, else now.
  bool writeDescription() {
    if (!stream) timeStamp = platform::Now();
    if (!action.WriteBackupDescription(wdDescription, title, setName, timeStamp)) {
      action.DoMessage("Beschreibungsdatei konnte nicht erstellt werden!");
      action.DoErrorBanner();
      action.DoMessage("Sicherungsaktion abgebrochen!");
      return false;
    }
    action.DoMessage("Beschreibungsdatei wurde erstellt!");
    return true;
  }

  void removeDescription() {
    if (dbfiles::IsRegularFile(wdDescription)) action.SHFileDelete(wdDescription, true);
  }

  // The VYR database's backup into a folder of the working folder, when wanted; its outcome only
  // decides whether it goes into the archive. A VYR host that cannot tell whether the file exists
  // has reported that through the action (no connection); nothing is backed up then.
  void backupVYRPart() {
    if (!vyrWanted) return;
    bool started = false;
    ReportFailures(
        [&] {
          vyrBackup = std::make_shared<TVYRBackupService>(&action);
          vyrBackup->SetConnectionString(vyrConnection);
          vyrBackup->SetWorkingDir(config::NewGUIDPath(info.WorkingDir()));
          if (!vyrBackup->DBFileExists()) return;
          started = true;
          action.DoMessage("VYR-Sicherung wird erstellt!");
          // A host that answers True without sending a file has made nothing to include.
          vyrIncluded =
              TDSServer_VYRActions::BackupVYRDatabase(action, *vyrBackup) && vyrBackup->Files().Count() > 0;
        },
        [&](const std::exception &e) {
          action.DoErrorBanner();
          action.DoMessage(e.what());
          vyrIncluded = false;
        });
    if (started)
      action.DoMessage(vyrIncluded ? "VYR-Sicherung wurde erstellt!"
                                   : "VYR-Sicherung konnte nicht erstellt werden!");
  }

  // The VYR part's files in the archive when it was made.
  std::vector<std::string> vyrFiles() const {
    return vyrIncluded ? vyrBackup->FilePaths() : std::vector<std::string>{};
  }

  // The files of the archive: the backup file or the segments gbak wrote.
  std::vector<std::string> archiveFiles() const {
    return action.FBackupFilesWritten.empty() ? std::vector<std::string>{wdBackup}
                                              : action.FBackupFilesWritten;
  }

  // The archive's comment values; the name is the set's name after the "(Defekt) " prefix.
  TArchiveDescription archiveDescription() const {
    return {info.ServerVersion(), timeStamp, setName, title,   vyrIncluded,
            action.FDatabaseFile, setName,   title,   pageSize};
  }

  // The streamed archive named and described now that the set's name is known; its lines at the
  // place of the packing step.
  bool finishStreamedArchive() {
    action.GetZipFile()->DoMessage("Sicherungsdatei wird komprimiert!");
    const bool packed = stream->FinishArchive(action, wdArchive, archiveDescription());
    stream.reset();
    if (!packed) {
      action.DoErrorBanner();
      action.DoMessage("Sicherungsaktion abgebrochen!");
      return false;
    }
    action.DoMessage("Sicherungsdatei wurde komprimiert!");
    return true;
  }

  bool packArchive() {
    if (stream) return finishStreamedArchive();
    TDS_Server_CustomZipFile *zip = action.GetZipFile();
    zip->SetFilesList(archiveFiles());
    if (vyrIncluded) vyrBackup->AddToZip();
    zip->SetMove(false);
    zip->SetZipName(wdArchive);
    zip->DoMessage("Sicherungsdatei wird komprimiert!");
    if (!zip->Zip(TArchivePacking::Of(info.BackupRestoreSettings()), useEncryption, archiveDescription())) {
      action.DoErrorBanner();
      action.DoMessage("Sicherungsaktion abgebrochen!");
      return false;
    }
    action.DoMessage("Sicherungsdatei wurde komprimiert!");
    return true;
  }

  // The archive and every volume of it (a failed packing leaves none).
  void removeArchive() {
    if (wdArchive.empty()) return;
    if (dbfiles::IsRegularFile(wdArchive)) action.SHFileDelete(wdArchive, true);
    std::vector<std::string> volumes;
    ListZipVolumes(wdArchive, volumes);
    for (const std::string &file : volumes)
      action.SHFileDelete(file, true);
  }

  // The archive's copies in a folder: job leftovers until the description file is beside them, so
  // that neither a kill nor a failed description copy leaves an archive that no listing shows.
  class TArchiveCopies {
  public:
    TArchiveCopies(const std::string &AArchive, const std::string &AFolder) {
      std::vector<std::string> volumes;
      TDSServer_CustomDatabaseAction::ListZipVolumes(AArchive, volumes);
      for (const std::string &volume : volumes) {
        const std::string copy = platform::WithDelimiter(AFolder) + fs::path(volume).filename().string();
        // A file that is there already is not this copy's to remove.
        std::error_code ec;
        if (fs::exists(fs::symlink_status(copy, ec))) continue;
        FRecords.emplace_back(copy, TDSServer_JobLeftovers::RecordFile(copy));
      }
    }
    TArchiveCopies(const TArchiveCopies &) = delete;
    TArchiveCopies &operator=(const TArchiveCopies &) = delete;
    // Without its description the set is none: its copies go now.
    ~TArchiveCopies() {
      for (const auto &[copy, record] : FRecords)
        if (FComplete || TDSServer_JobLeftovers::RemoveEntry(copy)) TDSServer_JobLeftovers::Forget(record);
    }
    void Complete() { FComplete = true; }

  private:
    std::vector<std::pair<std::string, std::string>> FRecords;
    bool FComplete = false;
  };

  enum class TMove { Moved, Copy, Failed };

  // The archive's volumes moved into the alias folder when it shares the working folder's file
  // system: the working copy goes right after the copy, so a move spares writing the archive a
  // second time and deleting it (both as long as the archive). Copy where a move cannot be made.
  // The volumes were synced when the archive was written; the folder is synced after the move.
  TMove moveSet() {
    std::vector<std::string> volumes;
    ListZipVolumes(wdArchive, volumes);
    struct stat from {
    }, to{};
    if (volumes.empty() || ::stat(workingDir.c_str(), &from) != 0 || ::stat(targetDir.c_str(), &to) != 0 ||
        from.st_dev != to.st_dev)
      return TMove::Copy;
    for (size_t i = 0; i < volumes.size(); ++i) {
      const std::string target =
          platform::WithDelimiter(targetDir) + fs::path(volumes[i]).filename().string();
      if (::renameat2(AT_FDCWD, volumes[i].c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        if (i == 0 && errno == EXDEV) return TMove::Copy;
        action.DoMessage("\"" + volumes[i] + "\" kann nicht nach \"" + targetDir +
                         "\" verschoben werden: " + std::strerror(errno));
        return TMove::Failed;
      }
      action.DoMessage("Kopiere " + volumes[i] + " nach " + targetDir);
    }
    placedArchive = platform::WithDelimiter(targetDir) + fs::path(wdArchive).filename().string();
    platform::SyncFolder(targetDir);
    return TMove::Moved;
  }

  // The description file marks a complete set: it follows the volumes, so a set cut short has none.
  bool copySet() {
    TArchiveCopies copies(wdArchive, targetDir);
    action.DoMessage("Sicherungsdatei wird kopiert!");
    const TMove move = moveSet();
    if (move == TMove::Failed || (move == TMove::Copy && !action.CopyZipVolumes(wdArchive, targetDir))) {
      action.DoMessage("Sicherungsdatei konnte nicht nach \"" + targetDir + "\" kopiert werden");
      action.DoErrorBanner();
      action.DoMessage("Sicherungsaktion abgebrochen!");
      return false;
    }
    action.DoMessage("Beschreibungsdatei wird kopiert!");
    if (!action.SHFileCopy(wdDescription, targetDir, false)) {
      action.DoMessage("Beschreibungsdatei konnte nicht kopiert werden");
      action.DoErrorBanner();
      action.DoMessage("Sicherungsaktion abgebrochen!");
      return false;
    }
    copies.Complete();
    return true;
  }

  // Further targets of this connection: best effort, every volume of the archive included.
  void copyToFurtherTargets() {
    for (const std::string &folder : extraDirs) {
      if (!action.CreateBackupDirectory(folder) || !action.VerifyWriteAccess(folder)) continue;
      TArchiveCopies copies(placedArchive, folder);
      action.DoMessage("Sicherungsdatei wird kopiert!");
      if (!action.CopyZipVolumes(placedArchive, folder)) continue;
      action.DoMessage("Beschreibungsdatei wird kopiert!");
      if (action.SHFileCopy(wdDescription, folder, false)) copies.Complete();
    }
  }

  // The VYR part's files go with its service, after the packing.
  void releaseVYRPart() { vyrBackup.reset(); }

  // What the steps made in the working folder goes in every case, the safety copy of a
  // reorganisation with the folder; the next job of this connection gets a working folder of its
  // own again.
  void cleanUp() {
    stream.reset();
    action.ConnectDatabase();
    releaseVYRPart();
    removeDescription();
    removeArchive();
    removeBackupFiles();
    workingFolder.reset();
  }

  void afterSteps() {
    if (result && !simpleMode) {
      action.DBFireEvent("EVN_AFTER_BACKUP");
      if (reorg) action.DBFireEvent("EVN_AFTER_REORG");
      action.UpdateDBInfoProperty(TDSServer_DBInfo_Property::pBackup);
      if (reorg) action.UpdateDBInfoProperty(TDSServer_DBInfo_Property::pReorg);
    }
    action.notify(reorg ? "Datensicherung mit Reorganisation" : "Datensicherung", result);
  }

  TDSServer_CustomDatabaseAction &action;
  TDSServer_Information &info;
  const bool reorg;
  const std::string alias, subStruct, backupName, title;
  const bool simpleMode, includeVYR;

  bool result = true;
  bool vyrWanted = false, vyrIncluded = false;
  std::string vyrConnection;
  std::shared_ptr<TVYRBackupService> vyrBackup;
  bool useEncryption = false;
  std::string targetDir;
  std::vector<std::string> extraDirs;
  std::string baseName, workingDir, wdDescription, wdBackup, wdArchive;
  std::string placedArchive; // the archive the further targets copy: the working folder's, or the moved one
  int32_t pageSize = 0;
  std::string reorgTarget; // the streamed reorganisation's restore beside the database
  bool verified = true;
  std::string setName;
  platform::TDateTime timeStamp = 0;
  std::optional<TWorkingFolderScope> workingFolder;
  // Declared last: when the job ends by an exception, the stream's threads are stopped and joined
  // first.
  std::unique_ptr<TDSServer_BackupStream> stream;
};

void TDSServer_CustomDatabaseAction::SetOverlappedSteps(bool AValue) {
  gOverlappedSteps = AValue;
}

bool TDSServer_CustomDatabaseAction::OverlappedSteps() {
  return gOverlappedSteps;
}

bool TDSServer_CustomDatabaseAction::Backup(const std::string &SaveDir_Alias,
                                            const std::string &SaveDir_SubStruct,
                                            const std::string &BackupName, const std::string &BackupTitle,
                                            bool SimpleMode, bool AIncludeVYR) {
  return TBackupJob(*this, false, SaveDir_Alias, SaveDir_SubStruct, BackupName, BackupTitle, SimpleMode,
                    AIncludeVYR)
      .Run();
}

bool TDSServer_CustomDatabaseAction::BackupReorg(const std::string &SaveDir_Alias,
                                                 const std::string &SaveDir_SubStruct,
                                                 const std::string &BackupName,
                                                 const std::string &BackupTitle, bool SimpleMode,
                                                 bool AIncludeVYR) {
  const bool result = TBackupJob(*this, true, SaveDir_Alias, SaveDir_SubStruct, BackupName, BackupTitle,
                                 SimpleMode, AIncludeVYR)
                          .Run();
  if (result)
    CommitRetaining();
  else
    RollbackRetaining();
  return result;
}

} // namespace vesk::service
