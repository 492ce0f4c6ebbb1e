/*
 * Backs up, restores and sweeps databases for VYR services and for clients. VYRBackupToWorkingDir
 * is the core of the backups made here: it writes the archive into the working folder named by the
 * calling thread's settings object and lists its volumes, which are then collected by a service or
 * sent to the client. That folder is shared state, so the callers set it up first, through
 * TWorkingFolderScope or onChildInFolder, and it must stay in place until the files have been
 * handed over. Received archives take the opposite way and end in RestoreReceivedBackup. Sweep
 * stands apart and drives the Firebird validation service.
 */
#include "service/jobs/VESK_Maintenance.Service.VYRActions.h"

#include "config/ConnectionStrings.h"
#include "platform/Dispatcher.h"
#include "platform/IOHandler.h"
#include "platform/PathDelimiter.h"
#include "platform/PathNames.h"
#include "platform/ServerFiles.h"
#include "platform/TextEncoding.h"
#include "platform/fb/IBError.h"
#include "platform/fb/IBServices.h"
#include "service/jobs/TCustomMaintenanceServiceWrapper.h"
#include "service/jobs/TDSServer_BackupStream.h"
#include "service/jobs/TDSServer_CustomDatabaseAction.h"
#include "service/jobs/TDSServer_Information.h"
#include "service/jobs/TDS_Server_CustomZipFile.h"
#include "service/jobs/VESK_Maintenance.Service.RestoreActions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

namespace vesk::service {

namespace fs = std::filesystem;

namespace {

void pump() {
  platform::TDispatcher::Current()->ProcessMessages();
}

// The page size of the scratch restore that verifies a VYR backup.
constexpr int32_t kVerifyPageSize = 16384;

// The scratch restore of the backup; the scratch database is removed in every case.
bool verifyBackup(TDSServer_CustomDatabaseAction &AAction, const std::string &ABackupMask) {
  AAction.DoMessage("Verifiziere Sicherungsdatei!");
  TDSServer_Information &info = TDSServer_Custom::DSServerInfo();
  const std::string scratch = config::NormalizeConnectionPath(info.WorkingDirTempFileName());
  bool verified = false;
  try {
    // The child is pointed at the scratch file in place of the action's own database. It lives
    // inside the try block and is therefore gone before the scratch file is removed.
    TDSServer_DatabaseAction child(&AAction);
    child.SetSimpleMode(true);
    child.SetActionDatabaseFile(scratch);
    verified = child.GBAKRestore({ABackupMask, kVerifyPageSize, true, info.ServerVersion(), {}});
    if (verified) AAction.DoMessage("Sicherungsdatei wurde verifiziert!");
  } catch (const platform::ETcpError &) {
    // Rethrown ahead of the general handler, which would turn a lost connection into a failed
    // verification; the scratch file has to go here because the code after the try block is not
    // reached.
    std::error_code ec;
    fs::remove(scratch, ec);
    throw;
  } catch (const std::exception &e) {
    AAction.DoErrorBanner();
    AAction.DoMessage(e.what());
    AAction.DoMessage("Fehler beim Verifizieren der Datenbank!");
    verified = false;
  }
  std::error_code ec;
  fs::remove(scratch, ec);
  return verified;
}

// The banner and the line of a VYR backup that stops; false.
bool aborted(TDSServer_CustomDatabaseAction &AAction) {
  AAction.DoErrorBanner();
  AAction.DoMessage("Sicherungsaktion abgebrochen!");
  return false;
}

// The VYR backup streamed into the archive and, when the settings verify, into the scratch restore
// at the same time: no backup file in the working folder. A failed verification drops the archive.
bool streamToArchive(TDSServer_CustomDatabaseAction &AAction, const std::string &ABackup,
                     const std::string &AArchive, TArchiveDescription ADescription) {
  const int32_t pageSize = AAction.DatabasePageSize();
  const std::unique_ptr<TDSServer_BackupStream> stream =
      AAction.StreamBackup(ABackup, AArchive, false, kVerifyPageSize);
  if (!stream) return false;
  // The archive is finished only after the verification has passed; on failure the return destroys
  // the stream without FinishArchive having been called.
  if (!stream->FinishVerification(AAction)) {
    AAction.DoMessage("Die Sicherungsdatei ist defekt!");
    return false;
  }
  ADescription.PageSize = pageSize;
  return stream->FinishArchive(AAction, AArchive, ADescription) || aborted(AAction);
}

// The VYR backup into a file (or gbak's segment files), verified, then packed; the files go in any
// case.
bool backupThenPack(TDSServer_CustomDatabaseAction &AAction, const std::string &ABackup,
                    const std::string &AArchive, TArchiveDescription ADescription) {
  TDSServer_Information &info = TDSServer_Custom::DSServerInfo();
  if (!AAction.GBAKBackup(ABackup)) return aborted(AAction);
  const std::vector<std::string> written = AAction.BackupFilesWritten();
  // An empty list is taken to mean one backup file under the requested name; otherwise the
  // segments are what gets packed and removed.
  const std::vector<std::string> parts = written.empty() ? std::vector<std::string>{ABackup} : written;
  auto removeParts = [&] {
    std::error_code ec;
    for (const std::string &part : parts)
      fs::remove(part, ec);
  };
  if (info.BackupRestoreSettings().VerifyBackup()) {
    const std::string mask =
        parts.size() > 1 ? fs::path(ABackup).replace_extension().string() + "_???.gbk" : ABackup;
    if (!verifyBackup(AAction, mask)) {
      AAction.DoMessage("Die Sicherungsdatei ist defekt!");
      removeParts();
      return false;
    }
  }
  TDS_Server_CustomZipFile *zip = AAction.GetZipFile();
  zip->SetZipName(AArchive);
  zip->SetFilesList(parts);
  ADescription.PageSize = AAction.DatabasePageSize();
  // The result is kept first, so that the parts are removed whether packing returned true or
  // false.
  const bool packed = zip->Zip(TArchivePacking::Of(info.BackupRestoreSettings()), false, ADescription);
  removeParts();
  return packed || aborted(AAction);
}

// An error other than the client's disappearance becomes the banner and its text.
void reportError(TDSServer_CustomDatabaseAction &AAction, const std::exception &AError) {
  AAction.DoErrorBanner();
  AAction.DoMessage(AError.what());
}

bool isZipName(const std::string &name) {
  const std::string ext = fs::path(name).extension().string();
  // Setting bit 0x20 turns an upper-case ASCII letter into its lower-case form, so ".ZIP" matches
  // as well; a volume such as ".z01" fails at the second letter. The size check keeps the indexes
  // in range.
  return ext.size() == 4 && (ext[1] | 0x20) == 'z' && (ext[2] | 0x20) == 'i' && (ext[3] | 0x20) == 'p';
}

// The calling thread's working folder switched to a VYR wrapper's folder for the lifetime of the
// object; the folder stays (the wrapper owns what is in it).
class TWorkingDirSwitch {
public:
  // FInfo is declared before FSaved and so is initialised first, which lets FSaved read the old
  // folder through it before the body sets the new one.
  explicit TWorkingDirSwitch(const std::string &AFolder)
      : FInfo(TDSServer_Custom::DSServerInfo()), FSaved(FInfo.WorkingDir()) {
    FInfo.SetWorkingDir(AFolder);
  }
  ~TWorkingDirSwitch() { FInfo.SetWorkingDir(FSaved); }
  TWorkingDirSwitch(const TWorkingDirSwitch &) = delete;
  TWorkingDirSwitch &operator=(const TWorkingDirSwitch &) = delete;

private:
  TDSServer_Information &FInfo;
  std::string FSaved;
};

// Runs body on a child action of AAction for the VYR database file, with the thread's working folder
// switched to AFolder (made with its parents first; false without running body when that fails).
bool onChildInFolder(TDSServer_CustomDatabaseAction &AAction, const std::string &ADatabaseFile,
                     const std::string &AFolder,
                     const std::function<bool(TDSServer_CustomDatabaseAction &)> &body) {
  std::error_code ec;
  const std::string folder = config::NormalizeConnectionPath(AFolder);
  if (folder.empty()) return false;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) return false;
  // Switched before the child is made, so the child is destroyed while the folder is still in
  // force and the old one comes back last, also after an exception. AFolder is set as given;
  // VYRBackupToWorkingDir normalizes the folder when it reads it.
  TWorkingDirSwitch scope(AFolder);
  TDSServer_CustomDatabaseAction child(&AAction);
  child.SetActionDatabaseFile(ADatabaseFile);
  return body(child);
}

} // namespace

bool TDSServer_VYRActions::BackupVYRDatabase(TDSServer_CustomDatabaseAction &AAction,
                                             TVYRBackupService &AService) {
  // A service for which IsThisMachine is false does the work through its own Backup; the steps
  // below are for a database on this machine.
  if (!AService.IsThisMachine()) return AService.Backup();
  return onChildInFolder(AAction, AService.DatabaseFile(), AService.GetWorkingDir(),
                         [&](TDSServer_CustomDatabaseAction &child) {
                           std::vector<std::string> files;
                           // Files are collected only once the backup as a whole has succeeded, so
                           // a failed one hands nothing to the service.
                           if (!VYRBackupToWorkingDir(child, &files)) return false;
                           for (const std::string &file : files)
                             AService.Collect(file);
                           return true;
                         });
}

bool TDSServer_VYRActions::RestoreVYRDatabase(TDSServer_CustomDatabaseAction &AAction,
                                              TVYRRestoreService &AService) {
  if (!AService.IsThisMachine()) return AService.Restore();
  // A split set is opened at its ".zip" file, which lists the volumes last.
  const std::vector<std::string> files = AService.ArchiveFiles();
  const auto archive = std::find_if(files.begin(), files.end(), [](const std::string &f) {
    // The name must match the one VYRBackupToWorkingDir gives its archive; a set without it is
    // refused before the working folder is touched.
    return platform::BareName(f) == std::string(BackupBaseName) + ".zip";
  });
  if (archive == files.end()) return false;
  return onChildInFolder(AAction, AService.DatabaseFile(), AService.GetWorkingDir(),
                         [&](TDSServer_CustomDatabaseAction &child) {
                           return TDSServer_RestoreActions::RestoreReceivedBackup(child, *archive);
                         });
}

std::string TDSServer_VYRActions::TransferFileName(const std::string &AName) {
  // Both delimiters count, as the other side may use either: "C:\tmp\a.zip" and "/tmp/a.zip" give
  // "a.zip". A name ending in a delimiter gives an empty text, which the receiving loop takes as
  // no file.
  const size_t cut = AName.find_last_of("/\\");
  const std::string bare = cut == std::string::npos ? AName : AName.substr(cut + 1);
  if (bare.empty() || bare == "." || bare == "..") return {};
  return bare;
}

bool TDSServer_VYRActions::VYRBackupToWorkingDir(TDSServer_CustomDatabaseAction &AAction,
                                                 std::vector<std::string> *AList) {
  TDSServer_Information &info = TDSServer_Custom::DSServerInfo();
  AAction.SendServerVersion();
  AAction.SetProcessPriority();
  AAction.DisconnectDatabase();
  const std::string workDir = platform::WithDelimiter(config::NormalizeConnectionPath(info.WorkingDir()));
  AAction.DoMessage("Prüfe Schreibzugriff im temporären Verzeichnis!");
  if (!AAction.VerifyWriteAccess(workDir)) {
    AAction.DoMessage("Sicherungsaktion abgebrochen!");
    return false;
  }
  platform::MakeServerWritableFolder(workDir); // the server writes the backup there and reads it back
  const std::string backup = workDir + BackupBaseName + ".gbk";
  const std::string archive = workDir + BackupBaseName + ".zip";
  // PageSize is left open here; streamToArchive and backupThenPack each fill it in on their own
  // copy.
  TArchiveDescription description;
  description.ServerVersion = info.ServerVersion();
  description.Name = BackupNameValue;
  description.DatabaseFile = AAction.ActionDatabaseFile();
  // Streaming is taken only when overlapped steps are on and the settings do not ask for
  // multi-file databases; otherwise the backup goes through files, which can be several segments.
  const bool streamed =
      TDSServer_CustomDatabaseAction::OverlappedSteps() && !info.BackupRestoreSettings().MultiFileDBS();
  const bool made = streamed ? streamToArchive(AAction, backup, archive, description)
                             : backupThenPack(AAction, backup, archive, description);
  if (!made) return false;
  // Listed after the archive is complete, because only then is the number of its volumes settled.
  if (AList != nullptr) TDSServer_CustomDatabaseAction::ListZipVolumes(archive, *AList);
  return true;
}

bool TDSServer_VYRActions::VYRBackupAndSendBackupFile(TDSServer_CustomDatabaseAction &AAction,
                                                      bool SimpleMode) {
  AAction.SetSimpleMode(SimpleMode);
  TActionLockScope lock(AAction);
  // Declared after the lock: the folder and every file of the backup go before the lock is let go.
  TWorkingFolderScope folder(TDSServer_Custom::DSServerInfo());
  return ReportFailures(
      false,
      [&] {
        std::vector<std::string> files;
        if (!VYRBackupToWorkingDir(AAction, &files)) return false;
        AAction.DoMessage("Sicherungsdateien werden übertragen!");
        for (const std::string &file : files) {
          // Opened inside the loop, so each file is closed again before the next one and before
          // the folder is removed.
          platform::TFileStream stream(file, platform::FileMode::OpenRead);
          const std::string name = fs::path(file).filename().string();
          AAction.DoMessage("\"" + name + "\" wird übertragen!");
          if (AAction.Callback()) AAction.Callback()->CB_ReceiveFile(name, stream, {});
        }
        AAction.DoMessage("Sicherungsdateien wurden übertragen!");
        return true;
      },
      [&](const std::exception &e) { reportError(AAction, e); });
}

bool TDSServer_VYRActions::VYRReceiveAndRestoreBackupFile(TDSServer_CustomDatabaseAction &AAction,
                                                          const std::string &ABackupFileName,
                                                          bool SimpleMode) {
  (void)SimpleMode;
  TWorkingFolderScope folder(TDSServer_Custom::DSServerInfo());
  const std::vector<std::string> names = platform::SplitAtCommas(ABackupFileName);
  if (names.empty()) return false;
  return ReportFailures(
      false,
      [&] {
        // A fresh sub-folder per request keeps the received names from meeting files already in
        // the working folder.
        const std::string target = platform::WithDelimiter(config::NewGUIDPath(folder.Folder()));
        // A split set is opened at its ".zip" file, which the requester may name last.
        const auto zipName = std::find_if(
            names.begin(), names.end(), [](const std::string &n) { return isZipName(TransferFileName(n)); });
        // For "db.z01,db.zip" this picks "db.zip"; without a ".zip" name the first one is taken.
        const std::string archive = TransferFileName(zipName != names.end() ? *zipName : names.front());
        fs::create_directories(target);
        AAction.DoMessage("Sicherungsdateien werden übertragen!");
        for (const std::string &name : names) {
          // Only a bare name in the new folder: a requester's folders never reach this machine's.
          const std::string bare = TransferFileName(name);
          if (bare.empty() || !AAction.Callback()) continue;
          AAction.DoMessage("\"" + bare + "\" wird übertragen!");
          platform::TIncomingServerFile file(target + bare);
          platform::TStream *stream = &file;
          AAction.Callback()->CB_SendFile(name, stream, true, {});
          // An empty answer is a file the requester does not have.
          if (file.GetSize() > 0) file.Commit();
        }
        std::error_code ec;
        // symlink_status looks at the entry itself, so the archive must be there as a regular
        // file, not a link. An empty name or a missing file gives false without starting a
        // restore.
        if (archive.empty() || !fs::is_regular_file(fs::symlink_status(target + archive, ec))) return false;
        return TDSServer_RestoreActions::RestoreReceivedBackup(AAction, target + archive);
      },
      [&](const std::exception &e) { reportError(AAction, e); });
}

bool TDSServer_VYRActions::Sweep(TDSServer_CustomDatabaseAction &AAction) {
  bool result = true;
  AAction.DoMessage("gfix wird gestartet!");
  std::string failure;
  try {
    fb::TIBValidationService &service = AAction.GetValidationService();
    service.Options = {fb::TValidateOption::SweepDB};
    AAction.DoMessage("Datenbank wird bereinigt!");
    while (!service.Active()) {
      service.Attach();
      pump();
    }
    try {
      service.ServiceStart();
      // Reading until the end of the output waits for the sweep to finish; the lines themselves
      // are not passed on.
      while (!service.Eof()) {
        service.GetNextLine();
        pump();
      }
    } catch (...) {
      // The service object is only borrowed from the action, so it must not be left attached when
      // an error passes on.
      service.Detach();
      throw;
    }
    while (service.Active()) {
      service.Detach();
      pump();
    }
  } catch (const platform::ETcpError &) {
    // Caught first so that a lost connection goes on to the caller, not into the result.
    AAction.DoMessage("gfix wird beendet!");
    throw;
  } catch (const fb::EIBError &e) {
    result = false;
    // The text is held back until after the closing line. EIBError has its handler before
    // std::exception so that the service is named in the message.
    failure = std::string("Fehler: ValidationService -->") + e.what();
  } catch (const std::exception &e) {
    result = false;
    failure = std::string("Fehler: ") + e.what();
  }
  AAction.DoMessage("gfix wird beendet!");
  if (!result) {
    AAction.DoMessage(failure);
    AAction.DoMessage("Fehler beim Bereinigen der Datenbank ( gfix )!");
  }
  return result;
}

} // namespace vesk::service
