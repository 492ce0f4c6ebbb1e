#include "service/jobs/VESK_Maintenance.Service.VYRActions.h"

#include "config/ConnectionStrings.h"
#include "platform/Dispatcher.h"
#include "platform/IOHandler.h"
#include "platform/PathDelimiter.h"
#include "platform/ServerFiles.h"
#include "platform/TextEncoding.h"
#include "platform/fb/IBError.h"
#include "platform/fb/IBServices.h"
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

// The scratch restore of the backup; the scratch database is removed in every case.
bool verifyBackup(TDSServer_CustomDatabaseAction &A, const std::string &ABackupMask) {
  A.DoMessage("Verifiziere Sicherungsdatei!");
  TDSServer_Information &info = TDSServer_Custom::DSServerInfo();
  const std::string scratch = config::NormalizeConnectionPath(info.WorkingDirTempFileName());
  bool verified = false;
  try {
    TDSServer_DatabaseAction child(&A);
    child.SetSimpleMode(true);
    child.SetActionDatabaseFile(scratch);
    verified = child.GBAKRestore({ABackupMask, 16384, true, info.ServerVersion(), {}});
    if (verified) A.DoMessage("Sicherungsdatei wurde verifiziert!");
  } catch (const platform::ETcpError &) {
    std::error_code ec;
    fs::remove(scratch, ec);
    throw;
  } catch (const std::exception &e) {
    A.DoErrorBanner();
    A.DoMessage(e.what());
    A.DoMessage("Fehler beim Verifizieren der Datenbank!");
    verified = false;
  }
  std::error_code ec;
  fs::remove(scratch, ec);
  return verified;
}

// Runs a job's steps and then its clean-up, also when a step raises. An error other than the
// client's disappearance becomes the banner and its text, and the result false.
bool runJob(TDSServer_CustomDatabaseAction &A, const std::function<bool()> &steps,
            const std::function<void()> &cleanUp) {
  bool result = false;
  try {
    result = steps();
  } catch (const platform::ETcpError &) {
    cleanUp();
    throw;
  } catch (const std::exception &e) {
    A.DoErrorBanner();
    A.DoMessage(e.what());
  }
  cleanUp();
  return result;
}

bool isZipName(const std::string &name) {
  const std::string ext = fs::path(name).extension().string();
  return ext.size() == 4 && (ext[1] | 0x20) == 'z' && (ext[2] | 0x20) == 'i' && (ext[3] | 0x20) == 'p';
}

// The working folder of the next job: a new one, never one an earlier job of the connection removed.
void freshWorkingDir(TDSServer_Information &info) {
  info.SetWorkingDir({});
}

// Removes the job's working folder with its content, when it made one.
void removeWorkingDir(TDSServer_Information &info) {
  info.CleanupWorkingDir();
  freshWorkingDir(info);
}

} // namespace

std::string TDSServer_VYRActions::TransferFileName(const std::string &AName) {
  const size_t cut = AName.find_last_of("/\\");
  const std::string bare = cut == std::string::npos ? AName : AName.substr(cut + 1);
  if (bare.empty() || bare == "." || bare == "..") return {};
  return bare;
}

bool TDSServer_VYRActions::VYRBackupToWorkingDir(TDSServer_CustomDatabaseAction &A,
                                                 std::vector<std::string> *AList) {
  TDSServer_Information &info = TDSServer_Custom::DSServerInfo();
  A.SendServerVersion();
  A.SetProcessPriority();
  A.DisconnectDatabase();
  const std::string workDir = platform::WithDelimiter(config::NormalizeConnectionPath(info.WorkingDir()));
  A.DoMessage("Prüfe Schreibzugriff im temporären Verzeichnis!");
  if (!A.VerifyWriteAccess(workDir)) {
    A.DoMessage("Sicherungsaktion abgebrochen!");
    return false;
  }
  platform::MakeServerWritableFolder(workDir); // the server writes the backup there and reads it back
  const std::string backup = workDir + BackupBaseName + ".gbk";
  if (!A.GBAKBackup(backup)) {
    A.DoErrorBanner();
    A.DoMessage("Sicherungsaktion abgebrochen!");
    return false;
  }
  const std::vector<std::string> written = A.BackupFilesWritten();
  const std::vector<std::string> parts = written.empty() ? std::vector<std::string>{backup} : written;
  auto removeParts = [&] {
    std::error_code ec;
    for (const std::string &part : parts)
      fs::remove(part, ec);
  };
  if (info.BackupRestoreSettings().VerifyBackup()) {
    const std::string mask = parts.size() > 1 ? workDir + BackupBaseName + "_???.gbk" : backup;
    if (!verifyBackup(A, mask)) {
      A.DoMessage("Die Sicherungsdatei ist defekt!");
      removeParts();
      return false;
    }
  }
  TDS_Server_CustomZipFile *zip = A.GetZipFile();
  const std::string archive = workDir + BackupBaseName + ".zip";
  zip->SetZipNameValue(archive);
  zip->SetFilesList(parts);
  zip->SetBackupServerVersion(info.ServerVersion());
  zip->SetBackupName(BackupNameValue);
  zip->SetBackupDatabaseFile(A.ActionDatabaseFile());
  zip->SetPageSize(A.DatabasePageSize());
  const bool packed = zip->Zip(TArchivePacking::Of(info.BackupRestoreSettings()), false);
  removeParts();
  if (!packed) {
    A.DoErrorBanner();
    A.DoMessage("Sicherungsaktion abgebrochen!");
    return false;
  }
  if (AList != nullptr) TDSServer_CustomDatabaseAction::ListZipVolumes(archive, *AList);
  return true;
}

bool TDSServer_VYRActions::VYRBackupAndSendBackupFile(TDSServer_CustomDatabaseAction &A, bool SimpleMode) {
  TDSServer_Information &info = TDSServer_Custom::DSServerInfo();
  A.SetSimpleMode(SimpleMode);
  TActionLockScope lock(A);
  freshWorkingDir(info);
  std::vector<std::string> files;
  return runJob(
      A,
      [&] {
        if (!VYRBackupToWorkingDir(A, &files)) return false;
        A.DoMessage("Sicherungsdateien werden übertragen!");
        for (const std::string &file : files) {
          platform::TFileStream stream(file, platform::FileMode::OpenRead);
          const std::string name = fs::path(file).filename().string();
          A.DoMessage("\"" + name + "\" wird übertragen!");
          if (A.Callback()) A.Callback()->CB_ReceiveFile(name, stream, {});
        }
        A.DoMessage("Sicherungsdateien wurden übertragen!");
        return true;
      },
      [&] {
        std::error_code ec;
        for (const std::string &file : files)
          if (fs::is_regular_file(fs::symlink_status(file, ec))) fs::remove(file, ec);
        removeWorkingDir(info);
        lock.Release();
      });
}

bool TDSServer_VYRActions::VYRReceiveAndRestoreBackupFile(TDSServer_CustomDatabaseAction &A,
                                                          const std::string &ABackupFileName,
                                                          bool SimpleMode) {
  (void)SimpleMode;
  TDSServer_Information &info = TDSServer_Custom::DSServerInfo();
  freshWorkingDir(info);
  const std::vector<std::string> names = platform::SplitAtCommas(ABackupFileName);
  if (names.empty()) {
    info.CleanupWorkingDir();
    return false;
  }
  return runJob(
      A,
      [&] {
        const std::string target = platform::WithDelimiter(config::NewGUIDPath(info.WorkingDir()));
        // A split set is opened at its ".zip" file, which the requester may name last.
        const auto zipName = std::find_if(
            names.begin(), names.end(), [](const std::string &n) { return isZipName(TransferFileName(n)); });
        const std::string archive = TransferFileName(zipName != names.end() ? *zipName : names.front());
        fs::create_directories(target);
        A.DoMessage("Sicherungsdateien werden übertragen!");
        for (const std::string &name : names) {
          // Only a bare name in the new folder: a requester's folders never reach this machine's.
          const std::string bare = TransferFileName(name);
          if (bare.empty() || !A.Callback()) continue;
          A.DoMessage("\"" + bare + "\" wird übertragen!");
          platform::TIncomingServerFile file(target + bare);
          platform::TStream *stream = &file;
          A.Callback()->CB_SendFile(name, stream, true, {});
          // An empty answer is a file the requester does not have.
          if (file.GetSize() > 0) file.Commit();
        }
        std::error_code ec;
        if (archive.empty() || !fs::is_regular_file(fs::symlink_status(target + archive, ec))) return false;
        return TDSServer_RestoreActions::RestoreReceivedBackup(A, target + archive);
      },
      [&] { removeWorkingDir(info); });
}

bool TDSServer_VYRActions::Sweep(TDSServer_CustomDatabaseAction &A) {
  bool result = true;
  A.DoMessage("gfix wird gestartet!");
  std::string failure;
  try {
    fb::TIBValidationService &service = A.GetValidationService();
    service.Options = {fb::TValidateOption::SweepDB};
    A.DoMessage("Datenbank wird bereinigt!");
    while (!service.Active()) {
      service.Attach();
      pump();
    }
    try {
      service.ServiceStart();
      while (!service.Eof()) {
        service.GetNextLine();
        pump();
      }
    } catch (...) {
      service.Detach();
      throw;
    }
    while (service.Active()) {
      service.Detach();
      pump();
    }
  } catch (const platform::ETcpError &) {
    A.DoMessage("gfix wird beendet!");
    throw;
  } catch (const fb::EIBError &e) {
    result = false;
    failure = std::string("Fehler: ValidationService -->") + e.what();
  } catch (const std::exception &e) {
    result = false;
    failure = std::string("Fehler: ") + e.what();
  }
  A.DoMessage("gfix wird beendet!");
  if (!result) {
    A.DoMessage(failure);
    A.DoMessage("Fehler beim Bereinigen der Datenbank ( gfix )!");
  }
  return result;
}

} // namespace vesk::service
