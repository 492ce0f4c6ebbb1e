// The gbak requests of the database action and the full backup jobs: the numbered backup set
// (description file and archive) made in the working folder and copied into the alias folders.
#include "service/TDSServer_CustomDatabaseAction.h"

#include "config/ConnectionStrings.h"
#include "platform/ServerFiles.h"
#include "platform/TextEncoding.h"
#include "platform/Wildcard.h"
#include "platform/fb/IBError.h"
#include "service/TDSServer_Information.h"
#include "service/TDS_Server_CustomZipFile.h"
#include "service/VESK_Maintenance.Service.FBDB_Actions.h"
#include "service/VESK_Maintenance.Service.RestoreActions.h"
#include "service/VESK_Maintenance.Service.ServerActions.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace vesk::service {

namespace {

std::string withDelimiter(const std::string &folder) {
  if (folder.empty() || folder.back() == '/') return folder;
  return folder + "/";
}

bool fileExists(const std::string &path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

// The Firebird server writes its gbak files and scratch databases into the working folder as the
// user firebird: the folder gets that group with group write access (failures show up later as
// the server's own error).
void makeServerWritable(const std::string &folder) {
  if (const struct group *g = ::getgrnam("firebird")) {
    if (::chown(folder.c_str(), uid_t(-1), g->gr_gid) != 0) return;
  }
  ::chmod(folder.c_str(), 02775);
}

// Every regular file of the mask's folder whose name matches the mask, in ascending name order.
std::vector<std::string> matchingFiles(const std::string &mask) {
  const fs::path path(mask);
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string namePattern = path.filename().string();
  std::vector<std::string> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    if (!it->is_regular_file(fec)) continue;
    const std::string name = it->path().filename().string();
    if (platform::MatchesMask(name, namePattern)) files.push_back((folder / name).string());
  }
  std::sort(files.begin(), files.end());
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
      file.has_parent_path() ? withDelimiter(file.parent_path().string()) : std::string();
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
    std::erase_if(FBackupFilesWritten, [](const std::string &f) { return !fileExists(f); });
    return result;
  } catch (const platform::ETcpError &) {
    throw;
  } catch (const std::exception &e) {
    DoMessage(e.what());
    return false;
  }
}

bool TDSServer_CustomDatabaseAction::GBAKRestore(const std::string &ABackupFile, int32_t APageSize) {
  DisconnectDatabase();
  TDSServer_Information &info = DSServerInfo();
  const fs::path dbFile(FDatabaseFile);
  const std::string folder = withDelimiter(config::NormalizeConnectionPath(dbFile.parent_path().string()));
  const std::string target =
      folder + dbFile.stem().string() + GUID().ToString() + dbFile.extension().string();
  bool result = false;
  try {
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
  if (result && !fileExists(target)) {
    DoMessage("Die zurückgeschriebene Datenbankdatei \"" + target + "\" fehlt!");
    result = false;
  }
  if (result) result = SwapDatabaseFiles({{target, FDatabaseFile}});
  if (fileExists(target)) SHFileDelete(target, true);
  ConnectDatabase();
  return result;
}

namespace {

void syncFile(const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void syncFolder(const std::string &folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

} // namespace

bool TDSServer_CustomDatabaseAction::SwapDatabaseFiles(
    const std::vector<std::pair<std::string, std::string>> &AFiles) {
  DisconnectDatabase();
  std::vector<std::string> staged; // new files beside their targets, removed unless swapped in
  auto discard = [&]() {
    std::error_code ec;
    for (const auto &f : staged)
      fs::remove(f, ec);
    for (const auto &[from, to] : AFiles)
      fs::remove(from, ec);
  };
  if (AFiles.empty()) return false;

  // A rename works only within one file system: a new file from elsewhere is first copied beside
  // its target.
  std::vector<std::pair<std::string, std::string>> moves;
  for (const auto &[from, to] : AFiles) {
    if (!fileExists(from)) {
      DoMessage("Die Datei \"" + from + "\" fehlt!");
      discard();
      return false;
    }
    if (fs::path(from).parent_path() == fs::path(to).parent_path()) {
      moves.emplace_back(from, to);
      continue;
    }
    const std::string temp = to + "." + GUID().ToString() + ".tmp";
    std::error_code ec;
    fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec);
    staged.push_back(temp);
    if (ec) {
      DoMessage("Die Datei \"" + from + "\" konnte nicht nach \"" + temp + "\" kopiert werden (" +
                ec.message() + ")!");
      discard();
      return false;
    }
    moves.emplace_back(temp, to);
  }

  const std::string &mainFile = AFiles.front().second;
  const bool hadDatabase = fileExists(mainFile);
  fb::TIBConfigService service;
  if (hadDatabase) {
    // Refused by the server while any attachment is open; from here on nobody new gets in.
    try {
      prepareService(service);
      service.DatabaseName = mainFile;
      service.Attach();
      service.ShutdownDatabase(fb::TShutdownMode::DenyAttachment, 0);
    } catch (const platform::ETcpError &) {
      throw;
    } catch (const std::exception &e) {
      DoErrorBanner();
      DoMessage(std::string("Fehler: ConfigService -->") + e.what());
      DoMessage("Die Datenbank \"" + mainFile +
                "\" ist noch in Benutzung und wurde nicht ersetzt; die Datenbank bleibt unverändert!");
      if (service.Active()) service.Detach();
      discard();
      return false;
    }
  }

  bool ok = true;
  size_t done = 0;
  for (const auto &[from, to] : moves) {
    struct stat old {};
    if (::stat(to.c_str(), &old) == 0) {
      // The server opens the file as its own user: the new file keeps what the old one had.
      if (::chown(from.c_str(), old.st_uid, old.st_gid) != 0) { /* kept as the server made it */
      }
      ::chmod(from.c_str(), old.st_mode & 07777);
    }
    syncFile(from);
    if (::rename(from.c_str(), to.c_str()) != 0) {
      const int code = errno;
      DoMessage("Die Datei \"" + to + "\" konnte nicht ersetzt werden (" + std::strerror(code) + ")!");
      ok = false;
      break;
    }
    syncFolder(fs::path(to).parent_path().string());
    ++done;
  }
  if (!ok && done == 0 && hadDatabase) {
    // Nothing was replaced: the old database goes back online.
    try {
      service.BringDatabaseOnline();
    } catch (const platform::ETcpError &) {
      throw;
    } catch (const std::exception &e) {
      DoMessage(std::string("Fehler: ConfigService -->") + e.what());
    }
  }
  if (service.Active()) service.Detach();
  if (!ok) discard();
  return ok;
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
  const std::string mask = zip.stem().string() + "*.z*";
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    if (!it->is_regular_file(fec)) continue;
    const std::string name = it->path().filename().string();
    if (platform::MatchesMask(name, mask))
      found.push_back(zip.has_parent_path() ? (folder / name).string() : name);
  }
  std::sort(found.begin(), found.end());
  AList.insert(AList.end(), found.begin(), found.end());
}

bool TDSServer_CustomDatabaseAction::CopyZipVolumes(const std::string &AZipFile,
                                                    const std::string &ATargetDir) {
  std::vector<std::string> volumes;
  ListZipVolumes(AZipFile, volumes);
  if (volumes.empty()) return false;
  return SHFileCopy(volumes, withDelimiter(ATargetDir), false);
}

bool TDSServer_CustomDatabaseAction::BackupZIP() {
  if (!fileExists(FDatabaseFile)) return true;
  DoMessage("Sicherheitskopie der Datenbank wird erstellt!");
  FBackupZIPFile = DSServerInfo().WorkingDirTempFileName();
  auto *zip = dynamic_cast<TDS_Server_CustomZipFile *>(GetZipFile());
  if (!zip) throw EDatabaseAction("Kein Archivobjekt vorhanden!");
  zip->SetFilesList(DatabaseFilesList());
  zip->SetMove(false);
  zip->SetZipNameValue(FBackupZIPFile);
  return zip->Zip(false);
}

bool TDSServer_CustomDatabaseAction::DeleteBackupZIP() {
  if (!fileExists(FBackupZIPFile)) return false;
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
  AFolder = withDelimiter(config::NormalizeConnectionPath(platform::Trim(aliasPath))) +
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
        mask = withDelimiter(file.parent_path().string()) + file.stem().string() + "_???" +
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

void TDSServer_CustomDatabaseAction::notify(const std::string &SubjectFormat, bool Success) {
  const auto &settings = DSServerInfo().BackupRestoreSettings();
  if (!settings.Activate_Notification()) return;
  if (Success && settings.ErrorNotificationOnly()) return;
  const std::string outcome = Success ? "erfolgreich" : "nicht erfolgreich";
  char subject[2048];
  std::snprintf(subject, sizeof subject, SubjectFormat.c_str(), FDatabaseFile.c_str(), outcome.c_str());
  SendNotification(subject, !Success && settings.ErrorNotificationHighPriority());
}

bool TDSServer_CustomDatabaseAction::Backup(const std::string &SaveDir_Alias,
                                            const std::string &SaveDir_SubStruct,
                                            const std::string &BackupName, const std::string &BackupTitle,
                                            bool SimpleMode, bool AIncludeVYR) {
  // The VYR part needs the VYR services; without them it is never wanted.
  (void)AIncludeVYR;
  return runBackupJob(false, SaveDir_Alias, SaveDir_SubStruct, BackupName, BackupTitle, SimpleMode);
}

bool TDSServer_CustomDatabaseAction::BackupReorg(const std::string &SaveDir_Alias,
                                                 const std::string &SaveDir_SubStruct,
                                                 const std::string &BackupName,
                                                 const std::string &BackupTitle, bool SimpleMode,
                                                 bool AIncludeVYR) {
  (void)AIncludeVYR;
  const bool result =
      runBackupJob(true, SaveDir_Alias, SaveDir_SubStruct, BackupName, BackupTitle, SimpleMode);
  if (result)
    CommitRetaining();
  else
    RollbackRetaining();
  return result;
}

bool TDSServer_CustomDatabaseAction::runBackupJob(bool AReorg, const std::string &SaveDir_Alias,
                                                  const std::string &SaveDir_SubStruct,
                                                  const std::string &BackupName,
                                                  const std::string &BackupTitle, bool SimpleMode) {
  bool result = true;
  FSimpleMode = SimpleMode;
  TDSServer_Information &info = DSServerInfo();
  std::string wdDescription, wdBackup, wdArchive;
  LockBackupServer(false);

  auto body = [&]() -> bool {
    if (!AReorg) DisconnectDatabase();
    SendServerVersion();
    SetProcessPriority();
    if (AReorg) {
      if (!CheckConnectedUsers()) {
        DoMessage("Sicherungsaktion abgebrochen!");
        return false;
      }
      if (!SimpleMode) {
        CheckLimboTransactions();
        const bool nothingToSwap = ReportDocumentsSize(false);
        DBFireEvent("EVN_BEFORE_BACKUP");
        DBFireEvent("EVN_BEFORE_REORG");
        if (!nothingToSwap) ReportDocumentsSize(true);
      }
      DisconnectDatabase();
      if (info.BackupRestoreSettings().VerifyBackup() && !BackupZIP()) {
        DoErrorBanner();
        DoMessage("Fehler beim Erstellen der Sicherheitskopie der Datenbank!");
        return false;
      }
    } else {
      CheckConnectedUsers();
      if (!SimpleMode) {
        DBFireEvent("EVN_BEFORE_BACKUP");
        CheckLimboTransactions();
        ReportDocumentsSize(false);
      }
    }

    const bool useEncryption = TDSServer_ServerActions::GetUseEncryption(SaveDir_Alias);
    std::string targetDir;
    if (!resolveTargetFolder(SaveDir_Alias, SaveDir_SubStruct, targetDir)) {
      DoMessage("Sicherungsaktion abgebrochen!");
      return false;
    }
    const std::string baseName = info.NextBackupFileName(targetDir);
    const std::string workingDir = withDelimiter(info.WorkingDir());
    makeServerWritable(info.WorkingDir());
    wdDescription = workingDir + baseName + ".bfd";
    wdBackup = workingDir + baseName + ".gbk";
    wdArchive = workingDir + baseName + ".zip";

    DoMessage("Prüfe Schreibzugriff im temporären Verzeichnis!");
    if (!VerifyWriteAccess(workingDir)) {
      DoMessage("Sicherungsaktion abgebrochen!");
      return false;
    }
    DoMessage("Erstelle Sicherungsverzeichnis");
    if (!CreateBackupDirectory(targetDir)) return false;
    DoMessage("Prüfe Schreibzugriff in Sicherungsverzeichnissen!");
    if (!VerifyWriteAccess(targetDir)) {
      DoMessage("Sicherungsaktion abgebrochen!");
      return false;
    }

    const int32_t pageSize = DatabasePageSize();
    if (!GBAKBackup(wdBackup)) {
      DoErrorBanner();
      DoMessage("Sicherungsaktion abgebrochen!");
      return false;
    }

    bool verified = true;
    if (AReorg) {
      DoMessage("Bitte warten! Reorganisation läuft.");
      try {
        info.RestoreInformation().DisableShadow = true;
        info.RestoreInformation().BackupFile_ServerVersion = info.ServerVersion();
        std::string mask = wdBackup;
        if (FBackupFilesWritten.size() > 1) mask = workingDir + baseName + "_???.gbk";
        verified = GBAKRestore(mask, pageSize);
        info.RestoreInformation().DisableShadow = false;
        DoMessage(verified ? "Reorganisation abgeschlossen!"
                           : "Fehler bei der Reorganisation der Datenbank!");
      } catch (const platform::ETcpError &) {
        throw;
      } catch (const std::exception &e) {
        info.RestoreInformation().DisableShadow = false;
        DoErrorBanner();
        DoMessage(e.what());
        DoMessage("Fehler bei der Reorganisation der Datenbank!");
        verified = false;
      }
    } else if (info.BackupRestoreSettings().VerifyBackup()) {
      verified = verifyBackupFile(wdBackup, pageSize);
    }

    std::string name = BackupName;
    std::string descriptionFile = wdDescription;
    if (!verified) {
      result = false;
      if (AReorg) {
        DisconnectDatabase();
        TDSServer_RestoreActions::RestoreZIP(*this);
      }
      DoMessage("Die Sicherungsdatei ist defekt!");
      descriptionFile = FileNameAddPrefix(wdDescription, "Defekt_");
      name = "(Defekt) " + BackupName;
    }
    wdDescription = descriptionFile;
    wdArchive = fs::path(descriptionFile).replace_extension(".zip").string();

    const platform::TDateTime timeStamp = platform::Now();
    if (!WriteBackupDescription(descriptionFile, BackupTitle, name, timeStamp)) {
      DoMessage("Beschreibungsdatei konnte nicht erstellt werden!");
      DoErrorBanner();
      DoMessage("Sicherungsaktion abgebrochen!");
      return false;
    }
    DoMessage("Beschreibungsdatei wurde erstellt!");

    auto *zip = dynamic_cast<TDS_Server_CustomZipFile *>(GetZipFile());
    if (!zip) throw EDatabaseAction("Kein Archivobjekt vorhanden!");
    zip->SetFilesList(FBackupFilesWritten.empty() ? std::vector<std::string>{wdBackup} : FBackupFilesWritten);
    zip->SetMove(false);
    zip->SetZipNameValue(wdArchive);
    zip->SetBackupServerVersion(info.ServerVersion());
    zip->SetBackupTimeStamp(timeStamp);
    zip->SetBackupName(name);
    zip->SetBackupTitle(BackupTitle);
    zip->SetVYRIncluded(false);
    zip->SetBackupDatabaseFile(FDatabaseFile);
    zip->SetBackupDescr(1, name);
    zip->SetBackupDescr(2, BackupTitle);
    zip->SetPageSize(pageSize);

    zip->DoMessage("Sicherungsdatei wird komprimiert!");
    if (!zip->Zip(useEncryption)) {
      DoErrorBanner();
      DoMessage("Sicherungsaktion abgebrochen!");
      return false;
    }
    DoMessage("Sicherungsdatei wurde komprimiert!");

    DoMessage("Beschreibungsdatei wird kopiert!");
    if (!SHFileCopy(descriptionFile, targetDir, false)) {
      DoMessage("Beschreibungsdatei konnte nicht kopiert werden");
      DoErrorBanner();
      DoMessage("Sicherungsaktion abgebrochen!");
      return false;
    }
    DoMessage("Sicherungsdatei wird kopiert!");
    if (!CopyZipVolumes(wdArchive, targetDir)) {
      DoMessage("Sicherungsdatei konnte nicht nach \"" + targetDir + "\" kopiert werden");
      DoErrorBanner();
      DoMessage("Sicherungsaktion abgebrochen!");
      return false;
    }

    // Further targets of this connection: best effort, every volume of the archive included.
    for (const std::string &alias : info.AliasNames()) {
      std::string folder;
      if (!resolveTargetFolder(alias, SaveDir_SubStruct, folder)) continue;
      if (!CreateBackupDirectory(folder) || !VerifyWriteAccess(folder)) continue;
      DoMessage("Beschreibungsdatei wird kopiert!");
      if (!SHFileCopy(descriptionFile, folder, false)) continue;
      DoMessage("Sicherungsdatei wird kopiert!");
      CopyZipVolumes(wdArchive, folder);
    }
    return true;
  };

  try {
    if (!body()) result = false;
  } catch (const platform::ETcpError &) {
    UnlockBackupServer(true);
    throw;
  } catch (const std::exception &e) {
    DoErrorBanner();
    DoMessage(e.what());
    result = false;
  }

  ConnectDatabase();
  for (const std::string &file : {wdDescription, wdArchive, wdBackup})
    if (fileExists(file)) SHFileDelete(file, true);
  for (const std::string &file : FBackupFilesWritten)
    if (fileExists(file)) SHFileDelete(file, true);
  if (!wdArchive.empty()) {
    std::vector<std::string> volumes;
    ListZipVolumes(wdArchive, volumes);
    for (const std::string &file : volumes)
      SHFileDelete(file, true);
  }
  info.CleanupWorkingDir();
  // The next job of this connection gets a working folder of its own again.
  info.SetWorkingDir({});

  if (result && !SimpleMode) {
    DBFireEvent("EVN_AFTER_BACKUP");
    if (AReorg) DBFireEvent("EVN_AFTER_REORG");
    UpdateDBInfoProperty(TDSServer_DBInfo_Property::pBackup);
    if (AReorg) UpdateDBInfoProperty(TDSServer_DBInfo_Property::pReorg);
  }
  notify(AReorg ? "Datensicherung mit Reorganisation \"%s\" %s" : "Datensicherung \"%s\" %s", result);
  UnlockBackupServer(false);
  return result;
}

} // namespace vesk::service
