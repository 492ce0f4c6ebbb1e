// What the backup jobs of the database action build on: the description file, the archive volumes,
// the safety copy, the target folders, the verification restore and the job's mail. The gbak
// requests are in .Gbak.cpp, the jobs themselves are TBackupJob (.BackupJob.cpp), the swap is in
// .Swap.cpp.
#include "service/jobs/TDSServer_CustomDatabaseAction.h"

#include "config/ConnectionStrings.h"
#include "firebird/FirebirdSQL.Consts.h"
#include "platform/PathDelimiter.h"
#include "platform/ServerFiles.h"
#include "platform/TextEncoding.h"
#include "platform/Wildcard.h"
#include "service/jobs/TDSServer_BackupStream.h"
#include "service/jobs/TDSServer_CustomDatabaseAction.Files.h"
#include "service/jobs/TDSServer_Information.h"
#include "service/jobs/TDS_Server_CustomZipFile.h"
#include "service/jobs/VESK_Maintenance.Service.FBDB_Actions.h"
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

// ---------------------------------------------------------------------------------------------
// Description file, volumes, safety copy

bool TDSServer_CustomDatabaseAction::WriteBackupDescription(const std::string &AFileName,
                                                            const std::string &ATitle,
                                                            const std::string &AName,
                                                            platform::TDateTime ATimeStamp) {
  // A failure while formatting, converting or writing ends as false instead of an exception, so
  // writeDescription in the job can send its own lines and stop.
  try {
    const std::string dashes(50, '-');
    std::string text;
    // Each line is a field: a line break in a text from the client would forge the fields after it.
    for (const std::string &line :
         {platform::FormatDateTime("\"Datensicherung vom: \"yyyy-mm-dd hh:mm:ss", ATimeStamp),
          "Datenbank: " + FDatabaseFile, TDSServer_ServerActions::SingleLine(ATitle), dashes,
          TDSServer_ServerActions::SingleLine(AName), dashes})
      text += line + "\r\n";
    // The whole text is converted once, after the lines are joined, so the file holds single-byte
    // CP1252 text and not UTF-8.
    const std::string bytes = platform::Utf8ToCp1252(text);
    return platform::WriteServerDataFile(AFileName, bytes);
  } catch (const std::exception &) {
    return false;
  }
}

// The mask is built from the stem: 00000012.zip gives 00000012*.z*, which takes in the .zip itself
// and volumes such as 00000012.z01. Matches are appended, so entries already in AList stay.
void TDSServer_CustomDatabaseAction::ListZipVolumes(const std::string &AZipFile,
                                                    std::vector<std::string> &AList) {
  const fs::path zip(AZipFile);
  // A bare file name is looked up in the current folder, and its matches are returned as bare
  // names too, in the same form as the argument.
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
  // No volume found counts as a failure. Otherwise the job would go on to place a description file
  // beside an archive that was never copied.
  if (volumes.empty()) return false;
  return SHFileCopy(volumes, platform::WithDelimiter(ATargetDir), false);
}

bool TDSServer_CustomDatabaseAction::BackupZIP() {
  // Without a regular database file there is nothing to copy. The answer is still true, so the
  // reorganisation goes on without a safety copy.
  if (!dbfiles::IsRegularFile(FDatabaseFile)) return true;
  DoMessage("Sicherheitskopie der Datenbank wird erstellt!");
  FBackupZIPFile = DSServerInfo().WorkingDirTempFileName();
  TDS_Server_CustomZipFile *zip = GetZipFile();
  zip->SetFilesList(DatabaseFilesList());
  // The database files have to stay in place, because the backup that follows still reads them.
  zip->SetMove(false);
  zip->SetZipName(FBackupZIPFile);
  // The false stands where packArchive passes useEncryption: the safety copy is packed without
  // encryption, whatever the alias is set to.
  if (!zip->Zip(TArchivePacking::Of(DSServerInfo().BackupRestoreSettings()), false)) return false;
  try {
    std::string why;
    // The file is opened once and the descriptor is what gets adjusted, so the check for a regular
    // file and the change apply to the same file. A failed open is thrown to share the message
    // below.
    const dbfiles::FileDescriptor fd = dbfiles::OpenRegularFile(FBackupZIPFile, why);
    if (fd.get() < 0) throw EDatabaseAction(why);
    platform::MakeServerDataFile(fd.get());
  } catch (const std::exception &e) {
    DoMessage("Die Sicherheitskopie \"" + FBackupZIPFile + "\" ist nicht verwendbar (" + e.what() + ")!");
    // prepareReorganisation stops on this answer, before the restore can replace the database.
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
  // AFolder is assigned on success alone. For the main target a false ends the job; for a further
  // alias chooseSetNames just leaves that folder out, though the lines here are still sent.
  std::string aliasPath;
  if (!TDSServer_ServerActions::TryGetPath(Alias, aliasPath) || platform::Trim(aliasPath).empty()) {
    DoMessage("Alias '" + Alias + "' nicht gefunden!");
    DoErrorBanner();
    return false;
  }
  std::string sub, reached;
  // Two checks in order: the client's text must reduce to a relative path, then that path must
  // resolve under the alias folder. The resolved path in reached serves the check and is not
  // handed back.
  if (!TDSServer_ServerActions::TryRelativePath(platform::Trim(SubStruct), sub) ||
      !TDSServer_ServerActions::ResolveAliasFolder(aliasPath, sub, reached)) {
    DoMessage("Unterverzeichnis \"" + SubStruct + "\" liegt nicht im Sicherungsverzeichnis des Alias '" +
              Alias + "'!");
    DoErrorBanner();
    return false;
  }
  // The result ends with a delimiter in both cases: with an alias path /srv/b that normalising
  // leaves unchanged, sub "daily" gives /srv/b/daily/ and an empty sub gives /srv/b/.
  AFolder = platform::WithDelimiter(config::NormalizeConnectionPath(platform::Trim(aliasPath))) +
            (sub.empty() ? "" : sub + "/");
  return true;
}

TBackupStreamRequest TDSServer_CustomDatabaseAction::backupStreamRequest(const std::string &APipe,
                                                                         int32_t APageSize,
                                                                         const std::string &AReorgTarget) {
  TDSServer_Information &info = DSServerInfo();
  TBackupStreamRequest request;
  request.ServerName = info.ServerName();
  request.Port = info.Port();
  request.UserName = info.User().GetUserName();
  request.Password = info.User().GetPassWord();
  request.DatabaseFile = FDatabaseFile;
  request.BackupPipe = APipe;
  // The archive entry is named after the pipe: /work/00000012.gbk becomes the entry 00000012.gbk,
  // the name the unstreamed backup file would have.
  request.EntryName = fs::path(APipe).filename().string();
  std::error_code ec;
  // The error_code overload keeps an unreadable size from throwing; the expected size is then 0
  // and the backup is still tried.
  const uintmax_t size = fs::file_size(FDatabaseFile, ec);
  request.ExpectedSize = ec ? 0 : size;
  request.Reorganise = !AReorgTarget.empty();
  // A reorganisation verifies even with VerifyBackup off, since its restore is the proof of the
  // backup. The restore goes to AReorgTarget, a plain verification to a temporary name in the
  // working folder, and with neither no scratch database is set.
  request.Verify = request.Reorganise || info.BackupRestoreSettings().VerifyBackup();
  if (request.Reorganise)
    request.ScratchDatabase = AReorgTarget;
  else if (request.Verify)
    request.ScratchDatabase = config::NormalizeConnectionPath(info.WorkingDirTempFileName());
  request.PageSize = APageSize;
  request.ServerVersion = info.ServerVersion();
  return request;
}

std::unique_ptr<TDSServer_BackupStream> TDSServer_CustomDatabaseAction::StreamBackup(
    const std::string &APipe, const std::string &AArchive, bool AEncrypt, int32_t AVerifyPageSize,
    std::function<std::vector<std::string>()> AFilesAfterEntry, const std::string &AReorgTarget) {
  TBackupStreamRequest request = backupStreamRequest(APipe, AVerifyPageSize, AReorgTarget);
  request.ArchiveFile = AArchive;
  request.Packing = TArchivePacking::Of(DSServerInfo().BackupRestoreSettings());
  request.Encrypt = AEncrypt;
  request.FilesAfterEntry = std::move(AFilesAfterEntry);
  auto stream = std::make_unique<TDSServer_BackupStream>(std::move(request));
  // Success means that the backup part is done. The caller still has to collect the restore with
  // FinishVerification and then name the archive with FinishArchive, in that order, because the
  // set's name depends on the verification.
  if (!stream->FinishBackup(*this)) {
    // The stream is destroyed before the lines go out, and the null pointer returned is how
    // streamDatabase sees the failure.
    stream.reset();
    DoErrorBanner();
    DoMessage("Sicherungsaktion abgebrochen!");
  }
  return stream;
}

bool TDSServer_CustomDatabaseAction::verifyBackupFile(const std::string &ABackupFile, int32_t APageSize) {
  DoMessage("Verifiziere Sicherungsdatei!");
  TDSServer_Information &info = DSServerInfo();
  const std::string scratch = config::NormalizeConnectionPath(info.WorkingDirTempFileName());
  bool verified = false;
  {
    // A child action carries the scratch path, so this action's FDatabaseFile keeps naming the
    // real database. The inner block ends the child before the scratch file is removed.
    TDSServer_DatabaseAction child(this);
    verified = ReportFailures(
        false,
        [&] {
          child.SetActionDatabaseFile(scratch);
          std::string mask = ABackupFile;
          if (FBackupFilesWritten.size() > 1) {
            const fs::path file(ABackupFile);
            mask = platform::WithDelimiter(file.parent_path().string()) + file.stem().string() + "_???" +
                   file.extension().string();
          }
          const bool restored = child.GBAKRestore({mask, APageSize, true, info.ServerVersion(), {}});
          if (restored) DoMessage("Sicherungsdatei wurde verifiziert!");
          return restored;
        },
        [&](const std::exception &e) {
          DoErrorBanner();
          DoMessage(e.what());
          DoMessage("Fehler beim Verifizieren der Datenbank!");
        });
  }
  std::error_code ec;
  // The scratch database goes after success and failure alike. An error in removing it is ignored
  // and does not change the verdict on the backup.
  fs::remove(scratch, ec);
  return verified;
}

void TDSServer_CustomDatabaseAction::notify(const std::string &AJob, bool Success) {
  const auto &settings = DSServerInfo().BackupRestoreSettings();
  if (!settings.Activate_Notification()) return;
  // With ErrorNotificationOnly a success sends no mail. High priority needs both a failure and its
  // own setting, so a success that is mailed goes out at normal priority.
  if (Success && settings.ErrorNotificationOnly()) return;
  SendNotification(AJob + " \"" + FDatabaseFile + "\" " + (Success ? "erfolgreich" : "nicht erfolgreich"),
                   !Success && settings.ErrorNotificationHighPriority());
}

} // namespace vesk::service
