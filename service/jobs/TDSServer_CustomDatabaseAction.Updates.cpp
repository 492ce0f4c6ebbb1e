// The update and creation jobs of the database action: the version scripts of an update database
// applied by the update module (also to the VYR database, here or through the VYR host's service),
// and a VYR database made from its template.
#include "service/jobs/TDSServer_CustomDatabaseAction.h"

#include "base/qv_VersionInfo.h"
#include "config/ConnectionStrings.h"
#include "platform/IOHandler.h"
#include "platform/RenameNoReplace.h"
#include "platform/ServerFiles.h"
#include "platform/TextEncoding.h"
#include "platform/fb/IBError.h"
#include "service/VESK_Maintenance.Tools.h"
#include "service/VESK_Maintenance.VYRHost.h"
#include "service/client/VESK_Maintenance.Service.Client.h"
#include "service/jobs/TCustomMaintenanceServiceWrapper.h"
#include "service/jobs/TDSServer_Information.h"
#include "service/jobs/TDS_Server_CustomZipFile.h"
#include "service/jobs/VESK_Maintenance.Service.DM_DBUpdate.h"
#include "service/jobs/VESK_Maintenance.Service.FBDB_Actions.h"
#include "service/jobs/VESK_Maintenance.Service.JobLeftovers.h"

#include <fcntl.h>
#include <stdio.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace vesk::service {

namespace {

constexpr const char *kUpdating = "Updates werden ausgeführt!";
constexpr const char *kUpdatesDisabled = "Updates sind in dieser Datenbank deaktiviert!";
constexpr const char *kUpdateFailed = "Fehler beim Aktualisieren der Datenbank!";
constexpr const char *kVYRUpdating = "VYR-Datenbank wird aktualisiert!";
constexpr const char *kVYRUpdateFailed = "Fehler beim Aktualisieren der VYR-Datenbank!";
constexpr const char *kVYRUpdateDataMissing = "Aktualisierungsdaten für VYR-Datenbank wurden nicht gefunden!";
constexpr const char *kCreateFailed = "Fehler beim Erstellen der Datenbankdatei!";

// Any entry under the name counts: a link or a leftover must never be taken for a free name.
bool entryExists(const std::string &path) {
  std::error_code ec;
  // A lookup that fails for another reason than a missing entry gives no known type and counts as
  // false, as does an empty path; RenameNoReplace still guards the target when the new database is
  // put in place.
  return !path.empty() && fs::exists(fs::symlink_status(path, ec));
}

// Empty when the entry under the name is a regular file or a link to one; else what it is instead.
std::string notADatabaseFile(const std::string &path) {
  std::error_code ec;
  const auto entry = fs::symlink_status(path, ec);
  // The first lookup describes the entry itself, this one what a link leads to. Only the types are
  // compared afterwards, so both can share one error code.
  const auto target = fs::status(path, ec);
  if (target.type() == fs::file_type::regular) return {};
  if (entry.type() == fs::file_type::symlink && target.type() == fs::file_type::not_found)
    return "Datenbankdatei \"" + path + "\" ist eine Verknüpfung auf eine nicht vorhandene Datei!";
  return "Datenbankdatei \"" + path + "\" ist keine reguläre Datei!";
}

// Splits at both kinds of slash, because std::filesystem on this platform treats a backslash as an
// ordinary character. "C:\Data\VyrUpdate.gdb" gives the stem "VyrUpdate", which matches whatever
// its case. Without a slash, npos + 1 wraps to 0 and the whole string is taken.
bool isVYRUpdateDatabase(const std::string &AUpdateFile) {
  const std::string stem = fs::path(AUpdateFile.substr(AUpdateFile.find_last_of("/\\") + 1)).stem().string();
  return platform::SameTextAscii(stem, "VYRUPDATE");
}

// The template folder beside the running program, found through the program's own path only.
fs::path templateArchive(const std::string &AResourceName) {
  return base::ProgramFileName().parent_path() / "VESK_Maintenance_Service_Templates" /
         (AResourceName + ".zip");
}

} // namespace

// The handlers capture this action and turn the module's events into its messages and progress.
// They must be in place before runUpdateModule, which uses FUpd without creating it.
void TDSServer_CustomDatabaseAction::createUpdateModule() {
  FUpd.reset(base::NewComponent<TVESK_Maintenance_Service_DM_DBUpdate>(nullptr));
  FUpd->OnUpdateProgress = [this](base::TComponent *, int Max, int Position) {
    DoZipProgress(this, Max, Position,
                  "Aktualisiere auf Version " + std::to_string(FUpd->CurrentVersionID()) + "...");
  };
  FUpd->OnUpdateMessage = [this](base::TComponent *, firebird::TUpdMessageType Type,
                                 firebird::TUpdMessageSubType SubType, const std::string &Text) {
    // The type is tested before the subtype, so even an error text is dropped when its type has
    // the value 3 or higher. Subtypes other than info and error are dropped as well.
    if (int(Type) >= 3) return;
    if (SubType == firebird::smtInfo) {
      DoMessage(Text);
    } else if (SubType == firebird::smtError) {
      DoErrorBanner();
      DoMessage(Text);
    }
  };
  FUpd->LogProcess = [this](base::TComponent *, int32_t AProgress, int32_t AMaximum, const std::string &,
                            TDateTime, TDateTime) {
    // This event delivers the position first and the maximum second; DoZipProgress wants the
    // maximum first, so the two change places here.
    DoZipProgress(this, AMaximum, AProgress, "Aktualisiere Logbuch...");
  };
}

// Returns true both after successful updates and when the database refuses them; ALocked tells the
// two apart. A caller with follow-up work has to check both, as runUpdates does before it turns to
// the VYR database.
bool TDSServer_CustomDatabaseAction::runUpdateModule(const std::string &AUpdateFile,
                                                     const std::string &ADataFile, bool AVYRLocks,
                                                     bool &ALocked) {
  TDSServer_Information &info = DSServerInfo();
  std::string params;
  for (const std::string &line : info.GetDBParams(true))
    params += (params.empty() ? "" : "\n") + line;
  const std::string server = info.FullServerName();
  FUpd->SetDBUpdateDataParams(server, AUpdateFile, params);
  FUpd->ReceiveEventsEnabled = false;
  FUpd->SetDBDataParams(server, ADataFile, params);
  // Set on every call, because one run can use the same module for the product database and then
  // for the VYR database; the names of the first call must not carry over to the second.
  FUpd->UpdateLockProcedureName = AVYRLocks ? "VYR$UPD_LOCK" : "VESK$UPD_LOCK";
  FUpd->UpdateLockGeneratorName = AVYRLocks ? "VYR$UPD_LOCKED" : "VESK$UPD_LOCKED";
  ALocked = !FUpd->CanUpdateDatabase();
  if (ALocked) {
    DoMessage(kUpdatesDisabled);
    return true;
  }
  DoMessage(kUpdating);
  const bool result = FUpd->DoUpdates();
  if (!result) DoMessage(kUpdateFailed);
  return result;
}

// Differs from DoUpdates only in how a VYR database on another host is reached: here through a
// service client in remoteVYRUpdate, there through TVYRUpdateService. A VYR database on this host
// takes the same path in both.
bool TDSServer_CustomDatabaseAction::DoUpdates2(bool AIncludeVYR) {
  return runUpdates(AIncludeVYR, true);
}

bool TDSServer_CustomDatabaseAction::DoUpdates(bool AIncludeVYR) {
  return runUpdates(AIncludeVYR, false);
}

// Updates the product database first and the VYR database only after that succeeded without being
// locked. The action's own connection is closed for the duration and opened again on each way out,
// including the rethrown network error.
bool TDSServer_CustomDatabaseAction::runUpdates(bool AIncludeVYR, bool AThroughClient) {
  bool result = false;
  try {
    // Read before DisconnectDatabase, since the string is stored in the product database itself.
    const std::string vyrConnection = AIncludeVYR ? VYRConnectionString() : std::string();
    SendServerVersion();
    SetProcessPriority();
    DisconnectDatabase();
    bool locked = false;
    // The update file's name decides the lock names: when it is VYRUPDATE, the file being updated
    // is itself a VYR database.
    result = runUpdateModule(FActionUpdataDataFile, FDatabaseFile, isVYRUpdateDatabase(FActionUpdataDataFile),
                             locked);
    if (result && !locked && !vyrConnection.empty()) {
      if (AThroughClient) DoMessage(kVYRUpdating);
      const std::string vyrFile = TVESK_Maintenance_Tools::ExtractDatabaseFile(vyrConnection);
      const std::string parent = config::ParentDirectoryOf(vyrFile);
      // The update database is expected beside the VYR database, and the separator is copied from
      // the VYR path because that host may use backslashes. With "C:\Data\VYR.GDB" and the parent
      // "C:\Data", the character at index 7 is the backslash, giving "C:\Data\VYRUPDATE.GDB". A
      // parent as long as the path leaves no such character, and "/" is used.
      const std::string vyrUpdate =
          parent + (parent.size() < vyrFile.size() ? vyrFile[parent.size()] : '/') + "VYRUPDATE.GDB";
      if (VYRDatabaseIsHere(vyrConnection)) {
        if (!AThroughClient) DoMessage(kVYRUpdating);
        result = runUpdateModule(vyrUpdate, vyrFile, true, locked);
      } else if (AThroughClient) {
        result = remoteVYRUpdate(vyrConnection, vyrFile, vyrUpdate);
      } else {
        TVYRUpdateService update(this);
        update.SetConnectionString(vyrConnection);
        // A VYR database that does not exist leaves the result true: there is nothing to update. A
        // missing update database beside an existing one is a failure.
        if (update.DBFileExists()) {
          DoMessage(kVYRUpdating);
          if (update.UpdateDBExists()) {
            result = update.DoUpdates() && result;
            DoMessage(result ? "VYR-Datenbank wurde aktualisiert!" : kVYRUpdateFailed);
          } else {
            DoErrorBanner();
            DoMessage(kVYRUpdateDataMissing);
            result = false;
          }
        }
      }
    }
  } catch (const platform::ETcpError &) {
    // A network error goes on to the caller instead of becoming a message and false. The rethrow
    // skips the ConnectDatabase at the end, so the connection is restored here.
    ConnectDatabase();
    throw;
  } catch (const std::exception &e) {
    DoErrorBanner();
    DoMessage(e.what());
    result = false;
  }
  ConnectDatabase();
  return result;
}

// Asks the VYR host's service about both files, since the paths are valid there and not here. A
// missing VYR database counts as success, a missing update database as failure.
bool TDSServer_CustomDatabaseAction::remoteVYRUpdate(const std::string &AConnection,
                                                     const std::string &AVYRFile,
                                                     const std::string &AUpdateFile) {
  const TVYRServiceAddress address = VYRServiceAddress(AConnection);
  auto client = TVESK_MaintenanceServices::CreateService(address.Host, address.Port);
  if (!client->DBFileExists(AVYRFile)) return true;
  if (!client->DBFileExists(AUpdateFile)) {
    DoErrorBanner();
    DoMessage(kVYRUpdateDataMissing);
    return false;
  }
  // The remote lines already carry the VYR host's prefix.
  client->SetOnGBAKProgress([this](void *, const std::string &line) { DoPlainMessage(line); });
  client->SetOnZipProgress(
      [this](void *s, int64_t max, int64_t pos, const std::string &msg) { DoZipProgress(s, max, pos, msg); });
  const bool result = client->DBUpdate(AVYRFile, AUpdateFile, false);
  if (!result) DoMessage(kVYRUpdateFailed);
  return result;
}

bool TDSServer_CustomDatabaseAction::CreateDatabase(bool) {
  return true;
}

// Can be called repeatedly: an existing database is left as it is and reported as success. Silent
// suppresses only the two success lines; failures are sent regardless. Exceptions from the
// template restore end in the second handler and give false.
bool TDSServer_CustomDatabaseAction::CreateVYRDatabase(bool Silent) {
  return ReportFailures(
      false,
      [&] {
        if (entryExists(FDatabaseFile)) {
          // A database behind a link is a database; a dangling link or a FIFO in its place is none.
          const std::string wrong = notADatabaseFile(FDatabaseFile);
          if (!wrong.empty()) {
            DoErrorBanner();
            DoMessage(kCreateFailed);
            DoMessage(wrong);
            return false;
          }
          if (!Silent) DoMessage("Datenbankdatei \"" + FDatabaseFile + "\" existiert bereits!");
          return true;
        }
        CreateDatabaseFromTemplate("VYR_DB_TEMPLATE", FDatabaseFile);
        // CreateDatabaseFromTemplate returns quietly when the template is missing, the archive
        // yields nothing or the restore fails. The entry under the target name is therefore the
        // test for success.
        if (entryExists(FDatabaseFile)) {
          if (!Silent) DoMessage("Datenbankdatei \"" + FDatabaseFile + "\" wurde erstellt!");
          SetDatabaseForcedWrites(true);
          return true;
        }
        DoErrorBanner();
        DoMessage(kCreateFailed);
        return false;
      },
      [&](const std::exception &e) {
        DoErrorBanner();
        DoMessage(kCreateFailed);
        DoMessage(e.what());
      });
}

// The archive is unpacked into a temporary folder, its first file is restored as a backup under a
// temporary name, and the result is renamed to ADatabaseFile. Quiet returns leave the target
// absent; a failed rename throws.
void TDSServer_CustomDatabaseAction::CreateDatabaseFromTemplate(const std::string &AResourceName,
                                                                const std::string &ADatabaseFile) {
  const fs::path archive = templateArchive(AResourceName);
  std::error_code ec;
  // A missing template is a module that cannot be loaded: nothing happens.
  if (!fs::is_regular_file(archive, ec)) return;
  TDS_Server_CustomZipFile *zip = GetZipFile();
  TDSServer_Information &info = DSServerInfo();
  const fs::path unpackFolder = info.WorkingDirTempFileName();
  fs::create_directory(unpackFolder);
  platform::MakeServerWritableFolder(unpackFolder);
  // Cleans up on early returns and exceptions too. The error code overload is needed because an
  // exception leaving a destructor would end the process.
  struct RemoveFolder {
    fs::path folder;
    ~RemoveFolder() {
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
  } removeUnpacked{unpackFolder};
  zip->SetZipNameValue(archive.string());
  zip->SetBaseDir(unpackFolder.string());
  zip->SetFilesList({});
  if (!zip->UnZip() || zip->ExtractedFiles().empty()) return;
  const std::string backupFile = info.WorkingDirTempFileName();
  // Only the first extracted file is used. It is moved out of the unpack folder to its own
  // temporary name, which the guard below removes.
  fs::rename(zip->ExtractedFiles().front(), backupFile);
  struct RemoveFile {
    std::string file;
    ~RemoveFile() { ::unlink(file.c_str()); }
  } removeBackup{backupFile};

  // The server restores beside the target under a temporary name; only a complete restore is renamed
  // into place, and never over an entry that appeared meanwhile.
  const fs::path target(ADatabaseFile);
  // Built in the target's folder so that the later rename stays within one file system:
  // "/db/VYR.GDB" becomes "/db/VYR", the GUID text and ".GDB".
  const std::string temporary =
      (target.parent_path() / (target.stem().string() + GUID().ToString() + target.extension().string()))
          .string();
  // Recorded before the restore starts, so that a process killed halfway leaves a note of the
  // unfinished file.
  const std::string record = TDSServer_JobLeftovers::RecordFile(temporary);
  bool restored = false;
  {
    // The inner block destroys the restore action before its file is renamed.
    TFBDB_RestoreAction restore(temporary, Callback(), info.ServerName(), info.Port());
    restore.SetUserName(info.User().GetUserName());
    restore.SetPassword(info.User().GetPassWord());
    restore.SetVerbose(false);
    restore.SetPlainRestore(true);
    restore.GBAKService().Options.erase(fb::TRestoreOption::Replace);
    restore.GBAKService().PageSize = 4096;
    fb::TParamList lines;
    lines.Add(backupFile);
    restore.SetBackupFile(lines);
    restored = restore.ExecAction();
  }
  int renameError = 0;
  // A failed restore leaves renameError at 0, so nothing is thrown for it and the caller notices
  // the missing file instead.
  if (restored && entryExists(temporary)) renameError = platform::RenameNoReplace(temporary, ADatabaseFile);
  // Runs before the throw below, so a refused rename does not leave the restored copy behind. The
  // record is dropped only when the removal reports success; otherwise it keeps naming the file.
  if (TDSServer_JobLeftovers::RemoveEntry(temporary)) TDSServer_JobLeftovers::Forget(record);
  if (renameError != 0)
    throw EDatabaseAction("Die Datenbankdatei \"" + ADatabaseFile +
                          "\" konnte nicht angelegt werden: " + std::strerror(renameError));
}

} // namespace vesk::service
