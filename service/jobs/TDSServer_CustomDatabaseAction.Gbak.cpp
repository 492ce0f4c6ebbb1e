// The gbak requests of the database action: GBAKBackup (the backup file or its segments),
// GBAKRestore (a restore beside the database, swapped in after success, SwapInRestore) and the
// reorganisation's backup streamed straight into such a restore (StreamedReorganisation). Each
// takes its inputs in its call; nothing is read from or left in the thread's settings but the
// server's address and the service's user.
#include "service/jobs/TDSServer_CustomDatabaseAction.h"

#include "config/ConnectionStrings.h"
#include "platform/FileDescriptor.h"
#include "platform/Guid.h"
#include "platform/PathDelimiter.h"
#include "platform/ServerFiles.h"
#include "platform/TextEncoding.h"
#include "platform/Wildcard.h"
#include "platform/fb/IBError.h"
#include "service/jobs/TDSServer_BackupStream.h"
#include "service/jobs/TDSServer_CustomDatabaseAction.Files.h"
#include "service/jobs/TDSServer_Information.h"
#include "service/jobs/TDSServer_RestorePipe.h"
#include "service/jobs/TDSServer_StreamSteps.h"
#include "service/jobs/VESK_Maintenance.Service.FBDB_Actions.h"
#include "service/jobs/VESK_Maintenance.Service.JobLeftovers.h"

#include <climits>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <thread>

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
  return ReportFailures(
      false,
      [&] {
        TDSServer_Information &info = DSServerInfo();
        TFBDB_BackupAction action(FDatabaseFile, Callback(), info.ServerName(), info.Port());
        action.SetUserName(info.User().GetUserName());
        action.SetPassword(info.User().GetPassWord());
        action.SetVerbose(false);
        const auto &settings = info.BackupRestoreSettings();
        fb::TParamList lines;
        for (const std::string &line : GBAKBackupFileLines(
                 ABackupFile, settings.MultiFileDBS(), settings.SegmentCount(), settings.MaxFileSizeMB())) {
          lines.Add(line);
          FBackupFilesWritten.push_back(platform::Trim(line.substr(0, line.find(" = "))));
        }
        action.SetBackupFile(lines);
        const bool result = action.ExecAction();
        // gbak leaves out the segments it did not need.
        std::erase_if(FBackupFilesWritten, [](const std::string &f) { return !dbfiles::IsRegularFile(f); });
        return result;
      },
      [&](const std::exception &e) { DoMessage(e.what()); });
}

bool TDSServer_CustomDatabaseAction::GBAKRestore(const TGBAKRestoreRequest &ARequest) {
  FDatabaseReplacedPartly = false;
  DisconnectDatabase();
  TDSServer_Information &info = DSServerInfo();
  const std::string target = RestoreTargetName();
  bool result = false;
  std::string record;
  // A stream that fails ends the server's input early (the server then fails the request too); its
  // error is reported at once and the restore fails.
  std::exception_ptr inputFailure;
  const auto input = [&](char *data, size_t size) -> size_t {
    if (inputFailure) return 0;
    try {
      return ARequest.Input(data, size);
    } catch (const platform::ETcpError &) {
      inputFailure = std::current_exception();
    } catch (const std::exception &e) {
      inputFailure = std::current_exception();
      DoMessage(std::string("Fehler: ") + e.what());
    }
    return 0;
  };
  const std::string serverName = info.ServerName();
  const int32_t port = info.Port();
  const std::string userName = info.User().GetUserName(), password = info.User().GetPassWord();
  const auto prepare = [&](TFBDB_RestoreAction &action) {
    action.SetUserName(userName);
    action.SetPassword(password);
    action.SetVerbose(false);
    action.SetBackupFileServerVersionText(ARequest.BackupServerVersion);
    auto &options = action.GBAKService().Options;
    if (ARequest.DisableShadow)
      options.insert(fb::TRestoreOption::NoShadow);
    else
      options.erase(fb::TRestoreOption::NoShadow);
    action.GBAKService().PageSize = ARequest.PageSize;
  };
  const auto fileList = [](const std::vector<std::string> &AFiles) {
    fb::TParamList lines;
    for (const auto &f : AFiles)
      lines.Add(f);
    return lines;
  };
  // The restore on a thread of its own, the server reading a pipe that this thread feeds.
  const auto restoreFromPipe = [&] {
    platform::MakeServerWritableFolder(info.WorkingDir());
    TDSServer_RestorePipe pipe(config::NormalizeConnectionPath(info.WorkingDirTempFileName()) + ".gbk");
    pipe.WriteBehind(target);
    // The old database's cached pages go while the server restores (the database is not used
    // meanwhile), so that its replacement at the end frees no page cache.
    std::jthread uncache([file = FDatabaseFile] { platform::DropCachedPages(file); });
    TDSServer_StreamSteps steps;
    const size_t step = steps.Start([&](TDSServer_CustomAction &root) {
      TFBDB_RestoreAction action(target, root.Callback(), serverName, port);
      prepare(action);
      action.SetBackupFile(fileList({pipe.Path()}));
      return action.ExecAction();
    });
    try {
      pipe.Feed(
          input, [&] { return steps.Ended(step); }, [&] { steps.Send(step, *this); });
    } catch (...) {
      steps.Finish(step, *this);
      throw;
    }
    return steps.Finish(step, *this);
  };
  result = ReportFailures(
      false,
      [&] {
        // Recorded first: a service killed during the restore removes the file at its next start.
        record = TDSServer_JobLeftovers::RecordFile(target);
        bool restored = false;
        if (ARequest.Input && !info.WorkingDir().empty()) {
          restored = restoreFromPipe();
        } else {
          TFBDB_RestoreAction action(target, Callback(), serverName, port);
          prepare(action);
          if (ARequest.Input) {
            action.SetInput(input);
          } else {
            const std::vector<std::string> files = matchingFiles(ARequest.BackupMask);
            if (files.empty()) throw EDatabaseAction("Keine Sicherungsdateien gefunden!");
            action.SetBackupFile(fileList(files));
          }
          restored = action.ExecAction();
        }
        // The server may end the request before it asked for the input's last bytes: the input is read
        // to its end all the same, so that a backup that fails its check there is no good restore.
        if (restored && ARequest.Input && !inputFailure) {
          char rest[65536];
          while (input(rest, sizeof rest) > 0) {
          }
        }
        if (inputFailure) {
          // A server that took every byte may have finished before the input's check failed.
          if (restored) DoMessage("Fehler beim Zurückschreiben der Backup-Datei ( gbak )!");
          std::rethrow_exception(inputFailure);
        }
        return restored;
      },
      [&](const std::exception &e) {
        // The input's failure has been reported where it arose.
        if (inputFailure) return;
        DoMessage(reportText(e, "RestoreService"));
        DoMessage("Fehler beim Zurückschreiben der Backup-Datei ( gbak )!");
      });
  return SwapInRestore(target, result, record);
}

std::string TDSServer_CustomDatabaseAction::RestoreTargetName() {
  const fs::path dbFile(FDatabaseFile);
  const std::string parent = config::NormalizeConnectionPath(dbFile.parent_path().string());
  const std::string folder = parent.empty() ? parent : platform::WithDelimiter(parent);
  return folder + dbFile.stem().string() + GUID().ToString() + dbFile.extension().string();
}

bool TDSServer_CustomDatabaseAction::SwapInRestore(const std::string &ATarget, bool ARestored,
                                                   const std::string &ARecord) {
  FDatabaseReplacedPartly = false;
  bool result = ARestored;
  // The database is replaced only by a complete restore; a failed one leaves it as it was.
  if (result && !dbfiles::IsRegularFile(ATarget)) {
    DoMessage("Die zurückgeschriebene Datenbankdatei \"" + ATarget + "\" fehlt!");
    result = false;
  }
  if (result) result = SwapDatabaseFiles({{ATarget, FDatabaseFile}});
  if (TDSServer_JobLeftovers::RemoveEntry(ATarget) && !ARecord.empty())
    TDSServer_JobLeftovers::Forget(ARecord);
  ConnectDatabase();
  return result;
}

bool TDSServer_CustomDatabaseAction::StreamedReorganisation(const std::string &ABackupPipe,
                                                            int32_t APageSize) {
  TBackupStreamRequest request = backupStreamRequest(ABackupPipe, APageSize, RestoreTargetName());
  request.Archive = false;
  const std::string target = request.ScratchDatabase;
  // The stream records the target as a job leftover and removes what is left of it.
  TDSServer_BackupStream stream(std::move(request));
  if (!stream.FinishBackup(*this)) return false;
  return SwapInRestore(target, stream.FinishVerification(*this), {});
}

} // namespace vesk::service
