// The gbak requests of the database action and what the backup jobs build on: the description
// file, the archive volumes, the safety copy, the target folders, the verification restore and the
// job's mail. The jobs themselves are TBackupJob (.BackupJob.cpp); the swap is in .Swap.cpp.
#include "service/jobs/TDSServer_CustomDatabaseAction.h"

#include "config/ConnectionStrings.h"
#include "firebird/FirebirdSQL.Consts.h"
#include "platform/Guid.h"
#include "platform/PathDelimiter.h"
#include "platform/ServerFiles.h"
#include "platform/TextEncoding.h"
#include "platform/Wildcard.h"
#include "platform/fb/IBError.h"
#include "service/jobs/TDSServer_CustomDatabaseAction.Files.h"
#include "service/jobs/TDSServer_Information.h"
#include "service/jobs/TDS_Server_CustomZipFile.h"
#include "service/jobs/VESK_Maintenance.Service.FBDB_Actions.h"
#include "service/jobs/VESK_Maintenance.Service.JobLeftovers.h"
#include "service/jobs/VESK_Maintenance.Service.RestoreActions.h"
#include "service/jobs/VESK_Maintenance.Service.ServerActions.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <tuple>
#include <utility>

namespace fs = std::filesystem;

namespace vesk::service {

namespace {

// Every regular file of the mask's folder whose name matches the mask, in ascending name order (links
// left out: the folder is one the server writes).
std::vector<std::string> matchingFiles(const std::string &mask) {
  const fs::path path(mask);
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::vector<std::string> files;
  for (const fs::path &file : platform::FilesMatchingMask(folder, path.filename().string()))
    files.push_back(file.string());
  return files;
}

std::string reportText(const std::exception &e, const char *service) {
  if (dynamic_cast<const fb::EIBError *>(&e)) return std::string("Fehler: ") + service + " -->" + e.what();
  return std::string("Fehler: ") + e.what();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// gbak requests

std::vector<std::string> TDSServer_CustomDatabaseAction::GBAKBackupFileLines(const std::string &ABackupFile,
                                                                             bool AMultiFile,
                                                                             int32_t ASegmentCount,
                                                                             int32_t AMaxFileSizeMB) {
  if (!AMultiFile) return {ABackupFile};
  const int64_t segmentSize = int64_t(AMaxFileSizeMB) * 1048576;
  if (AMaxFileSizeMB < 1 || segmentSize > INT32_MAX)
    throw EDatabaseAction("Die Segmentgröße von " + std::to_string(AMaxFileSizeMB) +
                          " MB ist ungültig (erlaubt sind 1 bis 2047 MB)!");
  if (ASegmentCount < 1) throw EDatabaseAction("Die Anzahl der Sicherungssegmente muss mindestens 1 sein!");
  const fs::path file(ABackupFile);
  const std::string folder =
      file.has_parent_path() ? platform::WithDelimiter(file.parent_path().string()) : std::string();
  std::vector<std::string> lines;
  for (int32_t i = 1; i <= ASegmentCount; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "_%.3d", i);
    lines.push_back(folder + file.stem().string() + number + file.extension().string() + " = " +
                    std::to_string(segmentSize));
  }
  return lines;
}

bool TDSServer_CustomDatabaseAction::GBAKBackup(const std::string &ABackupFile) {
  FBackupFilesWritten.clear();
  try {
    TDSServer_Information &info = DSServerInfo();
    TFBDB_BackupAction action(FDatabaseFile, Callback(), info.ServerName(), info.Port());
    action.SetUserName(info.User().GetUserName());
    action.SetPassword(info.User().GetPassWord());
    action.SetVerbose(false);
    const auto &settings = info.BackupRestoreSettings();
    fb::TParamList lines;
    for (const std::string &line : GBAKBackupFileLines(ABackupFile, settings.MultiFileDBS(),
                                                       settings.SegmentCount(), settings.MaxFileSizeMB())) {
      lines.Add(line);
      FBackupFilesWritten.push_back(platform::Trim(line.substr(0, line.find(" = "))));
    }
    action.SetBackupFile(lines);
    const bool result = action.ExecAction();
    // gbak leaves out the segments it did not need.
    std::erase_if(FBackupFilesWritten, [](const std::string &f) { return !dbfiles::IsRegularFile(f); });
    return result;
  } catch (const platform::ETcpError &) {
    throw;
  } catch (const std::exception &e) {
    DoMessage(e.what());
    return false;
  }
}

bool TDSServer_CustomDatabaseAction::GBAKRestore(const std::string &ABackupFile, int32_t APageSize) {
  FDatabaseReplacedPartly = false;
  DisconnectDatabase();
  TDSServer_Information &info = DSServerInfo();
  const fs::path dbFile(FDatabaseFile);
  const std::string parent = config::NormalizeConnectionPath(dbFile.parent_path().string());
  const std::string folder = parent.empty() ? parent : platform::WithDelimiter(parent);
  const std::string target =
      folder + dbFile.stem().string() + GUID().ToString() + dbFile.extension().string();
  bool result = false;
  std::string record;
  try {
    // Recorded first: a service killed during the restore removes the file at its next start.
    record = TDSServer_JobLeftovers::RecordFile(target);
    TFBDB_RestoreAction action(target, Callback(), info.ServerName(), info.Port());
    action.SetUserName(info.User().GetUserName());
    action.SetPassword(info.User().GetPassWord());
    action.SetVerbose(false);
    action.SetBackupFileServerVersionText(info.RestoreInformation().BackupFile_ServerVersion);
    auto &options = action.GBAKService().Options;
    if (info.RestoreInformation().DisableShadow)
      options.insert(fb::TRestoreOption::NoShadow);
    else
      options.erase(fb::TRestoreOption::NoShadow);
    action.GBAKService().PageSize = APageSize;
    const std::vector<std::string> files = matchingFiles(ABackupFile);
    if (files.empty()) throw EDatabaseAction("Keine Sicherungsdateien gefunden!");
    fb::TParamList lines;
    for (const auto &f : files)
      lines.Add(f);
    action.SetBackupFile(lines);
    result = action.ExecAction();
  } catch (const platform::ETcpError &) {
    throw;
  } catch (const std::exception &e) {
    DoMessage(reportText(e, "RestoreService"));
    DoMessage("Fehler beim Zurückschreiben der Backup-Datei ( gbak )!");
    result = false;
  }
  // The database is replaced only by a complete restore; a failed one leaves it as it was.
  if (result && !dbfiles::IsRegularFile(target)) {
    DoMessage("Die zurückgeschriebene Datenbankdatei \"" + target + "\" fehlt!");
    result = false;
  }
  if (result) result = SwapDatabaseFiles({{target, FDatabaseFile}});
  if (TDSServer_JobLeftovers::RemoveEntry(target) && !record.empty()) TDSServer_JobLeftovers::Forget(record);
  ConnectDatabase();
  return result;
}

// ---------------------------------------------------------------------------------------------
// Description file, volumes, safety copy

bool TDSServer_CustomDatabaseAction::WriteBackupDescription(const std::string &AFileName,
                                                            const std::string &ATitle,
                                                            const std::string &AName,
                                                            platform::TDateTime ATimeStamp) {
  try {
    const std::string dashes(50, '-');
    std::string text;
    // Each line is a field: a line break in a text from the client would forge the fields after it.
    for (const std::string &line :
         {platform::FormatDateTime("\"Datensicherung vom: \"yyyy-mm-dd hh:mm:ss", ATimeStamp),
          "Datenbank: " + FDatabaseFile, TDSServer_ServerActions::SingleLine(ATitle), dashes,
          TDSServer_ServerActions::SingleLine(AName), dashes})
      text += line + "\r\n";
    const std::string bytes = platform::Utf8ToCp1252(text);
    return platform::WriteServerDataFile(AFileName, bytes);
  } catch (const std::exception &) {
    return false;
  }
}

void TDSServer_CustomDatabaseAction::ListZipVolumes(const std::string &AZipFile,
                                                    std::vector<std::string> &AList) {
  const fs::path zip(AZipFile);
  const fs::path folder = zip.has_parent_path() ? zip.parent_path() : fs::path(".");
  std::vector<std::string> found;
  for (const fs::path &file : platform::FilesMatchingMask(folder, zip.stem().string() + "*.z*"))
    found.push_back(zip.has_parent_path() ? file.string() : file.filename().string());
  AList.insert(AList.end(), found.begin(), found.end());
}

bool TDSServer_CustomDatabaseAction::CopyZipVolumes(const std::string &AZipFile,
                                                    const std::string &ATargetDir) {
  std::vector<std::string> volumes;
  ListZipVolumes(AZipFile, volumes);
  if (volumes.empty()) return false;
  return SHFileCopy(volumes, platform::WithDelimiter(ATargetDir), false);
}

bool TDSServer_CustomDatabaseAction::BackupZIP() {
  if (!dbfiles::IsRegularFile(FDatabaseFile)) return true;
  DoMessage("Sicherheitskopie der Datenbank wird erstellt!");
  FBackupZIPFile = DSServerInfo().WorkingDirTempFileName();
  auto *zip = dynamic_cast<TDS_Server_CustomZipFile *>(GetZipFile());
  if (!zip) throw EDatabaseAction("Kein Archivobjekt vorhanden!");
  zip->SetFilesList(DatabaseFilesList());
  zip->SetMove(false);
  zip->SetZipNameValue(FBackupZIPFile);
  if (!zip->Zip(false)) return false;
  try {
    std::string why;
    const dbfiles::FileDescriptor fd = dbfiles::OpenRegularFile(FBackupZIPFile, why);
    if (fd.get() < 0) throw EDatabaseAction(why);
    platform::MakeServerDataFile(fd.get());
  } catch (const std::exception &e) {
    DoMessage("Die Sicherheitskopie \"" + FBackupZIPFile + "\" ist nicht verwendbar (" + e.what() + ")!");
    return false;
  }
  return true;
}

bool TDSServer_CustomDatabaseAction::DeleteBackupZIP() {
  if (!dbfiles::IsRegularFile(FBackupZIPFile)) return false;
  return SHFileDelete(FBackupZIPFile, true);
}

// ---------------------------------------------------------------------------------------------
// Full backups

bool TDSServer_CustomDatabaseAction::resolveTargetFolder(const std::string &Alias,
                                                         const std::string &SubStruct, std::string &AFolder) {
  std::string aliasPath;
  if (!TDSServer_ServerActions::TryGetPath(Alias, aliasPath) || platform::Trim(aliasPath).empty()) {
    DoMessage("Alias '" + Alias + "' nicht gefunden!");
    DoErrorBanner();
    return false;
  }
  std::string sub, reached;
  if (!TDSServer_ServerActions::TryRelativePath(platform::Trim(SubStruct), sub) ||
      !TDSServer_ServerActions::ResolveAliasFolder(aliasPath, sub, reached)) {
    DoMessage("Unterverzeichnis \"" + SubStruct + "\" liegt nicht im Sicherungsverzeichnis des Alias '" +
              Alias + "'!");
    DoErrorBanner();
    return false;
  }
  AFolder = platform::WithDelimiter(config::NormalizeConnectionPath(platform::Trim(aliasPath))) +
            (sub.empty() ? "" : sub + "/");
  return true;
}

bool TDSServer_CustomDatabaseAction::verifyBackupFile(const std::string &ABackupFile, int32_t APageSize) {
  DoMessage("Verifiziere Sicherungsdatei!");
  TDSServer_Information &info = DSServerInfo();
  const std::string scratch = config::NormalizeConnectionPath(info.WorkingDirTempFileName());
  bool verified = false;
  {
    TDSServer_DatabaseAction child(this);
    try {
      child.SetActionDatabaseFile(scratch);
      info.RestoreInformation().DisableShadow = true;
      info.RestoreInformation().BackupFile_ServerVersion = info.ServerVersion();
      std::string mask = ABackupFile;
      if (FBackupFilesWritten.size() > 1) {
        const fs::path file(ABackupFile);
        mask = platform::WithDelimiter(file.parent_path().string()) + file.stem().string() + "_???" +
               file.extension().string();
      }
      verified = child.GBAKRestore(mask, APageSize);
      info.RestoreInformation().DisableShadow = false;
      if (verified) DoMessage("Sicherungsdatei wurde verifiziert!");
    } catch (const platform::ETcpError &) {
      info.RestoreInformation().DisableShadow = false;
      throw;
    } catch (const std::exception &e) {
      info.RestoreInformation().DisableShadow = false;
      DoErrorBanner();
      DoMessage(e.what());
      DoMessage("Fehler beim Verifizieren der Datenbank!");
      verified = false;
    }
  }
  std::error_code ec;
  fs::remove(scratch, ec);
  return verified;
}

void TDSServer_CustomDatabaseAction::notify(const std::string &AJob, bool Success) {
  const auto &settings = DSServerInfo().BackupRestoreSettings();
  if (!settings.Activate_Notification()) return;
  if (Success && settings.ErrorNotificationOnly()) return;
  SendNotification(AJob + " \"" + FDatabaseFile + "\" " + (Success ? "erfolgreich" : "nicht erfolgreich"),
                   !Success && settings.ErrorNotificationHighPriority());
}

} // namespace vesk::service
