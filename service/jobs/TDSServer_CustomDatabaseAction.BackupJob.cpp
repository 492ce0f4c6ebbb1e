// The full backup and the backup with reorganisation: the numbered backup set (description file and
// archive) made in the working folder and copied into the alias folders. TBackupJob runs the steps in
// their order; each step that fails sends its lines and ends the job, and the frame's last steps
// (reconnect, clean-up of the working folder, events, mail, unlock) run in every case.
#include "service/jobs/TDSServer_CustomDatabaseAction.h"

#include "config/ConnectionStrings.h"
#include "platform/PathDelimiter.h"
#include "platform/ServerFiles.h"
#include "service/jobs/TCustomMaintenanceServiceWrapper.h"
#include "service/jobs/TDSServer_CustomDatabaseAction.Files.h"
#include "service/jobs/TDSServer_Information.h"
#include "service/jobs/TDSServer_StepAhead.h"
#include "service/jobs/TDS_Server_CustomZipFile.h"
#include "service/jobs/VESK_Maintenance.Service.JobLeftovers.h"
#include "service/jobs/VESK_Maintenance.Service.RestoreActions.h"
#include "service/jobs/VESK_Maintenance.Service.ServerActions.h"
#include "service/jobs/VESK_Maintenance.Service.VYRActions.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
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
      : A(AAction), info(DSServerInfo()), reorg(AReorg), alias(SaveDir_Alias), subStruct(SaveDir_SubStruct),
        backupName(BackupName), title(BackupTitle), simpleMode(SimpleMode), includeVYR(AIncludeVYR) {}

  bool Run() {
    A.FSimpleMode = simpleMode;
    decideVYRPart();
    TActionLockScope lock(A);
    try {
      if (!runSteps()) result = false;
    } catch (const platform::ETcpError &) {
      lock.Release(true);
      throw;
    } catch (const std::exception &e) {
      A.DoErrorBanner();
      A.DoMessage(e.what());
      result = false;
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
    if (!backupDatabase()) return false;
    startPackingAhead();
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
      vyrConnection = A.VYRConnectionString();
    } catch (const std::exception &) {
      vyrConnection.clear();
    }
    vyrWanted = !vyrConnection.empty();
  }

  // The reorganisation restores over the database and keeps its connection for the checks.
  void startJob() {
    if (!reorg) A.DisconnectDatabase();
    A.SendServerVersion();
    A.SetProcessPriority();
  }

  // Other attachments are only reported: a backup runs beside them.
  bool prepareBackup() {
    A.CheckConnectedUsers();
    if (!simpleMode) {
      A.DBFireEvent("EVN_BEFORE_BACKUP");
      A.CheckLimboTransactions();
      A.ReportDocumentsSize(false);
    }
    return true;
  }

  // Nobody else may be attached; the safety copy is made before the database is touched.
  bool prepareReorganisation() {
    if (!A.CheckConnectedUsers()) {
      A.DoMessage("Sicherungsaktion abgebrochen!");
      return false;
    }
    if (!simpleMode) {
      A.CheckLimboTransactions();
      const bool nothingToSwap = A.ReportDocumentsSize(false);
      A.DBFireEvent("EVN_BEFORE_BACKUP");
      A.DBFireEvent("EVN_BEFORE_REORG");
      // The line then shows the size after the events.
      if (!nothingToSwap) A.ReportDocumentsSize(true);
    }
    A.DisconnectDatabase();
    if (info.BackupRestoreSettings().VerifyBackup() && !A.BackupZIP()) {
      A.DoErrorBanner();
      A.DoMessage("Fehler beim Erstellen der Sicherheitskopie der Datenbank!");
      return false;
    }
    return true;
  }

  // The target folder, the further targets of this connection and the set's name in the working
  // folder: every copy of the set has one name, the next number that is free in all target folders.
  bool chooseSetNames() {
    useEncryption = TDSServer_ServerActions::GetUseEncryption(alias);
    if (!A.resolveTargetFolder(alias, subStruct, targetDir)) {
      A.DoMessage("Sicherungsaktion abgebrochen!");
      return false;
    }
    for (const std::string &further : info.AliasNames()) {
      std::string folder;
      if (A.resolveTargetFolder(further, subStruct, folder)) extraDirs.push_back(folder);
    }
    baseName = nextFreeSetName(info, targetDir);
    for (const std::string &folder : extraDirs)
      baseName = std::max(baseName, nextFreeSetName(info, folder));
    workingDir = platform::WithDelimiter(info.WorkingDir());
    platform::MakeServerWritableFolder(info.WorkingDir());
    wdDescription = workingDir + baseName + ".bfd";
    wdBackup = workingDir + baseName + ".gbk";
    wdArchive = workingDir + baseName + ".zip";
    return true;
  }

  bool checkFolders() {
    A.DoMessage("Prüfe Schreibzugriff im temporären Verzeichnis!");
    if (!A.VerifyWriteAccess(workingDir)) {
      A.DoMessage("Sicherungsaktion abgebrochen!");
      return false;
    }
    A.DoMessage("Erstelle Sicherungsverzeichnis");
    if (!A.CreateBackupDirectory(targetDir)) return false;
    A.DoMessage("Prüfe Schreibzugriff in Sicherungsverzeichnissen!");
    if (!A.VerifyWriteAccess(targetDir)) {
      A.DoMessage("Sicherungsaktion abgebrochen!");
      return false;
    }
    return true;
  }

  // The page size is read before the backup: the verification and the reorganisation restore with it.
  bool backupDatabase() {
    pageSize = A.DatabasePageSize();
    if (!A.GBAKBackup(wdBackup)) {
      A.DoErrorBanner();
      A.DoMessage("Sicherungsaktion abgebrochen!");
      return false;
    }
    return true;
  }

  void removeBackupFiles() {
    if (dbfiles::IsRegularFile(wdBackup)) A.SHFileDelete(wdBackup, true);
    for (const std::string &file : A.FBackupFilesWritten)
      if (dbfiles::IsRegularFile(file)) A.SHFileDelete(file, true);
  }

  // The scratch restore that proves the backup file can be read; passed without VerifyBackup.
  bool verify() {
    if (!info.BackupRestoreSettings().VerifyBackup()) return true;
    return A.verifyBackupFile(wdBackup, pageSize);
  }

  // The backup file restored over the database itself.
  bool reorganise() {
    A.DoMessage("Bitte warten! Reorganisation läuft.");
    bool ok = false;
    try {
      std::string mask = wdBackup;
      if (A.FBackupFilesWritten.size() > 1) mask = workingDir + baseName + "_???.gbk";
      ok = A.GBAKRestore({mask, pageSize, true, info.ServerVersion(), {}});
      A.DoMessage(ok ? "Reorganisation abgeschlossen!" : "Fehler bei der Reorganisation der Datenbank!");
    } catch (const platform::ETcpError &) {
      throw;
    } catch (const std::exception &e) {
      A.DoErrorBanner();
      A.DoMessage(e.what());
      A.DoMessage("Fehler bei der Reorganisation der Datenbank!");
      ok = false;
    }
    return ok;
  }

  // A backup that failed its proof is still stored, as "Defekt_" set with a "(Defekt) " name, and
  // the job answers false. A failed reorganisation leaves the database as it was unless the swap
  // stopped part-way: only then does the safety copy go back.
  void nameTheSet() {
    setName = backupName;
    if (!verified) {
      result = false;
      dropPackingAhead();
      if (reorg && A.DatabaseReplacedPartly()) {
        A.DisconnectDatabase();
        TDSServer_RestoreActions::RestoreZIP(A);
      }
      A.DoMessage("Die Sicherungsdatei ist defekt!");
      wdDescription = FileNameAddPrefix(wdDescription, "Defekt_");
      setName = "(Defekt) " + backupName;
    }
    wdArchive = fs::path(wdDescription).replace_extension(".zip").string();
  }

  // The set's time stamp: when its archive began to be packed ahead, else now.
  bool writeDescription() {
    if (!packingAhead) timeStamp = platform::Now();
    if (!A.WriteBackupDescription(wdDescription, title, setName, timeStamp)) {
      A.DoMessage("Beschreibungsdatei konnte nicht erstellt werden!");
      A.DoErrorBanner();
      A.DoMessage("Sicherungsaktion abgebrochen!");
      return false;
    }
    A.DoMessage("Beschreibungsdatei wurde erstellt!");
    return true;
  }

  void removeDescription() {
    if (dbfiles::IsRegularFile(wdDescription)) A.SHFileDelete(wdDescription, true);
  }

  // The VYR database's backup into a folder of the working folder, when wanted; its outcome only
  // decides whether it goes into the archive. A VYR host that cannot tell whether the file exists
  // has reported that through the action (no connection); nothing is backed up then.
  void backupVYRPart() {
    if (!vyrWanted) return;
    bool started = false;
    try {
      vyrBackup = std::make_shared<TVYRBackupService>(&A);
      vyrBackup->SetConnectionString(vyrConnection);
      vyrBackup->SetWorkingDir(config::NewGUIDPath(info.WorkingDir()));
      if (!vyrBackup->DBFileExists()) return;
      started = true;
      A.DoMessage("VYR-Sicherung wird erstellt!");
      // A host that answers True without sending a file has made nothing to include.
      vyrIncluded = TDSServer_VYRActions::BackupVYRDatabase(A, *vyrBackup) && vyrBackup->Files().Count() > 0;
    } catch (const platform::ETcpError &) {
      throw;
    } catch (const std::exception &e) {
      A.DoErrorBanner();
      A.DoMessage(e.what());
      vyrIncluded = false;
    }
    if (started)
      A.DoMessage(vyrIncluded ? "VYR-Sicherung wurde erstellt!"
                              : "VYR-Sicherung konnte nicht erstellt werden!");
  }

  // The files of the archive: the backup file or the segments gbak wrote, and the VYR part's files.
  std::vector<std::string> archiveFiles() const {
    return A.FBackupFilesWritten.empty() ? std::vector<std::string>{wdBackup} : A.FBackupFilesWritten;
  }

  // The archive's comment values; the name is the set's name after the "(Defekt) " prefix. The
  // packing thread gets them as a copy.
  struct TArchiveDescription {
    std::string serverVersion;
    platform::TDateTime timeStamp;
    std::string name, title;
    bool vyrIncluded;
    std::string databaseFile;
    int32_t pageSize;

    void describe(TDS_Server_CustomZipFile &zip) const {
      zip.SetBackupServerVersion(serverVersion);
      zip.SetBackupTimeStamp(timeStamp);
      zip.SetBackupName(name);
      zip.SetBackupTitle(title);
      zip.SetVYRIncluded(vyrIncluded);
      zip.SetBackupDatabaseFile(databaseFile);
      zip.SetBackupDescr(1, name);
      zip.SetBackupDescr(2, title);
      zip.SetPageSize(pageSize);
    }
  };
  TArchiveDescription archiveDescription() const {
    return {info.ServerVersion(), timeStamp, setName, title, vyrIncluded, A.FDatabaseFile, pageSize};
  }

  // The archive of the backup file is packed while the verification restores the same finished file,
  // under the name and with the comment of a verified set; a failed verification drops it, and the
  // defective set is packed after it as before. Not overlapped: an enciphered archive (the backup
  // file is enciphered in place before the packing, after the verification) and the VYR part (its
  // files are made after the verification).
  void startPackingAhead() {
    if (reorg || !gOverlappedSteps || !info.BackupRestoreSettings().VerifyBackup() || useEncryption ||
        vyrWanted)
      return;
    setName = backupName;
    timeStamp = platform::Now();
    aheadArchive = wdArchive;
    const TArchivePacking packing = TArchivePacking::Of(info.BackupRestoreSettings());
    packingAhead = std::make_unique<TDSServer_StepAhead>(
        [files = archiveFiles(), zipName = wdArchive, description = archiveDescription(),
         packing](TDSServer_CustomAction &root) {
          TDS_Server_CustomZipFile *zip = root.GetZipFile();
          zip->SetFilesList(files);
          zip->SetMove(false);
          zip->SetZipNameValue(zipName);
          description.describe(*zip);
          return zip->Zip(packing, false);
        },
        packing.Level > 0);
  }

  // The packing ahead stopped, its archive removed without a push: the client never saw it.
  void dropPackingAhead() {
    if (!packingAhead) return;
    packingAhead->Cancel();
    packingAhead.reset();
    std::vector<std::string> volumes;
    ListZipVolumes(aheadArchive, volumes);
    for (const std::string &file : volumes) {
      std::error_code ec;
      fs::remove(file, ec);
    }
  }

  // The lines of the packing ahead at the place of the packing step.
  bool finishPackingAhead() {
    A.GetZipFile()->DoMessage("Sicherungsdatei wird komprimiert!");
    const bool packed = packingAhead->Finish(A);
    packingAhead.reset();
    if (!packed) {
      A.DoErrorBanner();
      A.DoMessage("Sicherungsaktion abgebrochen!");
      return false;
    }
    A.DoMessage("Sicherungsdatei wurde komprimiert!");
    return true;
  }

  bool packArchive() {
    if (packingAhead) return finishPackingAhead();
    TDS_Server_CustomZipFile *zip = A.GetZipFile();
    zip->SetFilesList(archiveFiles());
    if (vyrIncluded) vyrBackup->AddToZip();
    zip->SetMove(false);
    zip->SetZipNameValue(wdArchive);
    archiveDescription().describe(*zip);
    zip->DoMessage("Sicherungsdatei wird komprimiert!");
    if (!zip->Zip(TArchivePacking::Of(info.BackupRestoreSettings()), useEncryption)) {
      A.DoErrorBanner();
      A.DoMessage("Sicherungsaktion abgebrochen!");
      return false;
    }
    A.DoMessage("Sicherungsdatei wurde komprimiert!");
    return true;
  }

  // The archive and every volume of it (a failed packing leaves none).
  void removeArchive() {
    if (wdArchive.empty()) return;
    if (dbfiles::IsRegularFile(wdArchive)) A.SHFileDelete(wdArchive, true);
    std::vector<std::string> volumes;
    ListZipVolumes(wdArchive, volumes);
    for (const std::string &file : volumes)
      A.SHFileDelete(file, true);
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

  // The description file marks a complete set: it follows the volumes, so a set cut short has none.
  bool copySet() {
    TArchiveCopies copies(wdArchive, targetDir);
    A.DoMessage("Sicherungsdatei wird kopiert!");
    if (!A.CopyZipVolumes(wdArchive, targetDir)) {
      A.DoMessage("Sicherungsdatei konnte nicht nach \"" + targetDir + "\" kopiert werden");
      A.DoErrorBanner();
      A.DoMessage("Sicherungsaktion abgebrochen!");
      return false;
    }
    A.DoMessage("Beschreibungsdatei wird kopiert!");
    if (!A.SHFileCopy(wdDescription, targetDir, false)) {
      A.DoMessage("Beschreibungsdatei konnte nicht kopiert werden");
      A.DoErrorBanner();
      A.DoMessage("Sicherungsaktion abgebrochen!");
      return false;
    }
    copies.Complete();
    return true;
  }

  // Further targets of this connection: best effort, every volume of the archive included.
  void copyToFurtherTargets() {
    for (const std::string &folder : extraDirs) {
      if (!A.CreateBackupDirectory(folder) || !A.VerifyWriteAccess(folder)) continue;
      TArchiveCopies copies(wdArchive, folder);
      A.DoMessage("Sicherungsdatei wird kopiert!");
      if (!A.CopyZipVolumes(wdArchive, folder)) continue;
      A.DoMessage("Beschreibungsdatei wird kopiert!");
      if (A.SHFileCopy(wdDescription, folder, false)) copies.Complete();
    }
  }

  // The VYR part's files go with its service, after the packing.
  void releaseVYRPart() { vyrBackup.reset(); }

  // What the steps made in the working folder goes in every case, the safety copy of a
  // reorganisation with the folder; the next job of this connection gets a working folder of its
  // own again.
  void cleanUp() {
    dropPackingAhead();
    A.ConnectDatabase();
    releaseVYRPart();
    removeDescription();
    removeArchive();
    removeBackupFiles();
    info.CleanupWorkingDir();
    info.SetWorkingDir({});
  }

  void afterSteps() {
    if (result && !simpleMode) {
      A.DBFireEvent("EVN_AFTER_BACKUP");
      if (reorg) A.DBFireEvent("EVN_AFTER_REORG");
      A.UpdateDBInfoProperty(TDSServer_DBInfo_Property::pBackup);
      if (reorg) A.UpdateDBInfoProperty(TDSServer_DBInfo_Property::pReorg);
    }
    A.notify(reorg ? "Datensicherung mit Reorganisation" : "Datensicherung", result);
  }

  TDSServer_CustomDatabaseAction &A;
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
  int32_t pageSize = 0;
  bool verified = true;
  std::string setName;
  platform::TDateTime timeStamp = 0;
  std::string aheadArchive;
  // Declared last: when the job ends by an exception, its thread is stopped and joined first.
  std::unique_ptr<TDSServer_StepAhead> packingAhead;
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
