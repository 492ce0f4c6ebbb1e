// The incremental jobs of the database action: nbackup level files of the product database taken
// into the incremental folder and chains of them restored, the VYR database's part of both when
// another service asks for it, and the database identifier the level files are filed under.
#include "service/jobs/TDSServer_CustomDatabaseAction.h"

#include "config/ConnectionStrings.h"
#include "platform/Guid.h"
#include "platform/IOHandler.h"
#include "platform/ServerFiles.h"
#include "platform/Stream.h"
#include "platform/TextEncoding.h"
#include "service/VESK_Maintenance.Tools.h"
#include "service/jobs/TDSServer_Information.h"
#include "service/jobs/VESK_Maintenance.Service.JobLeftovers.h"
#include "service/jobs/VESK_Maintenance.Service.NBackup.Classes.h"
#include "service/jobs/VESK_Maintenance.Service.VYRActions.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>

namespace fs = std::filesystem;

namespace vesk::service {

namespace {

constexpr const char *kAborted = "Sicherungsaktion abgebrochen!";

std::string formatted(const char *format, const std::string &info) {
  char line[2048];
  std::snprintf(line, sizeof line, format, info.c_str());
  return line;
}

// The thread's working folder, made for the server to write; empty (so that the write check fails
// with its lines) when it cannot be made.
std::string serverWorkingDir(TWorkingFolderScope &AFolder) {
  try {
    const std::string folder = AFolder.Folder();
    platform::MakeServerWritableFolder(folder);
    return folder;
  } catch (const std::exception &) {
    return {};
  }
}

// The restored file of a job that did not swap it in, and its record, dropped at the end of the job.
struct TRestoredFile {
  std::string file, record;
  TRestoredFile() = default;
  TRestoredFile(const TRestoredFile &) = delete;
  TRestoredFile &operator=(const TRestoredFile &) = delete;
  ~TRestoredFile() {
    std::error_code ec;
    if (!file.empty()) fs::remove(file, ec);
    if (!record.empty()) TDSServer_JobLeftovers::Forget(record);
  }
};

} // namespace

// The services report from the job's thread and from their VYR threads: one lock keeps the lines
// and the collected mail body in order.
class TDSServer_CustomDatabaseAction::TIncrProgressLink {
public:
  TIncrProgressLink(TDSServer_CustomAction *aAction, IDS_CallbackPtr aCB)
      : FAction(aAction), FCB(std::move(aCB)) {}

  void Progress(void *, int64_t aMax, int64_t aPosition) {
    std::lock_guard lock(FLock);
    if (FCB && FAction) FAction->DoZipProgress(FAction, aMax, aPosition, "");
  }

  void StateChanged(void *, TBackupRestoreState aState, const std::string &aInfo) {
    std::lock_guard lock(FLock);
    if (!FCB || !FAction) return;
    using S = TBackupRestoreState;
    // The line of each state, "%s" standing for the info; none for brsInit, brsFinished, brsCleanup.
    static const std::map<S, const char *> lines{
        {S::brsBackup, "Sicherung \"%s\" wird erstellt"},
        {S::brsRestore, "Sicherung \"%s\" wird wiederhergestellt"},
        {S::brsCompressEncrypt, "\"%s\" wird verschlüsselt und komprimiert"},
        {S::brsDecompressDecrypt, "\"%s\" wird dekomprimiert und entschlüsselt"},
        {S::brsCompress, "\"%s\" wird komprimiert"},
        {S::brsDecompress, "\"%s\" wird dekomprimiert"},
        {S::brsCopyFile, "\"%s\" wird kopiert"},
        {S::brsMoveFile, "\"%s\" wird verschoben"},
        {S::brsDelete, "\"%s\" wird gelöscht"},
        {S::brsUpdBackupLevel, "BackupLevel wurde auf %s korrigiert!"},
        {S::brsInfo, "%s"},
        {S::brsInternalException, "%s"},
    };
    const auto line = lines.find(aState);
    if (line == lines.end()) return;
    FAction->DoMessage(formatted(line->second, aInfo));
    if (aState == S::brsInternalException) FAction->DoErrorBanner();
  }

  template <class TService> void Wire(TService &aService) {
    aService.SetOnProgress([this](void *s, int64_t m, int64_t p) { Progress(s, m, p); });
    aService.OnStateChanged = [this](void *s, TBackupRestoreState st, const std::string &i) {
      StateChanged(s, st, i);
    };
  }

private:
  std::recursive_mutex FLock;
  TDSServer_CustomAction *FAction;
  IDS_CallbackPtr FCB;
};

namespace {

template <class TService> void runAttached(TService &aService) {
  while (!aService.Active())
    aService.Attach();
  try {
    aService.ServiceStart();
  } catch (...) {
    if (aService.Active()) aService.Detach();
    throw;
  }
  while (aService.Active())
    aService.Detach();
}

struct TIncrJob {
  bool restore;
  const char *beforeEvent, *afterEvent, *startLine, *endLine;
  TDSServer_DBInfo_Property lastDate;
};

constexpr TIncrJob kIncrBackup{false,
                               "EVN_BEFORE_BACKUP",
                               "EVN_AFTER_BACKUP",
                               "Datensicherung wird gestartet",
                               "Datensicherung wird beendet",
                               TDSServer_DBInfo_Property::pBackup};
constexpr TIncrJob kIncrRestore{true,
                                "EVN_BEFORE_RESTORE",
                                "EVN_AFTER_RESTORE",
                                "Datenrücksicherung wird gestartet",
                                "Datenrücksicherung wird beendet",
                                TDSServer_DBInfo_Property::pRestore};

// The frame of both incremental jobs: the action lock, version and priority lines, the events, the
// database disconnected while the body runs in the checked working folder, the folder removed,
// the database connected again; after-event and last date only when the body succeeded. A restore
// is refused while anybody else is attached, unless its caller asked for the other attachments to be
// ended (aCloseOthers: the body ends them). The body answers false after reporting why.
bool runIncrementalJob(TDSServer_CustomDatabaseAction &action, const TIncrJob &job,
                       const std::function<bool(const std::string &aWorkingDir)> &body,
                       bool aCloseOthers = false) {
  bool result = false;
  TActionLockScope lock(action);
  try {
    // Its folder goes when the try block is left, before the database is connected again.
    TWorkingFolderScope folder(TDSServer_Custom::DSServerInfo());
    action.SendServerVersion();
    action.SetProcessPriority();
    const bool alone = action.CheckConnectedUsers();
    if (job.restore && !alone && !aCloseOthers) {
      action.DoErrorBanner();
      action.DoMessage(kAborted);
      return false;
    }
    action.DBFireEvent(job.beforeEvent);
    action.DisconnectDatabase();
    if (!job.restore) action.ReportDocumentsSize(false);
    const std::string workingDir = serverWorkingDir(folder);
    if (!action.VerifyWriteAccess(workingDir)) {
      action.DoMessage(kAborted);
    } else {
      action.DoMessage(job.startLine);
      result = body(workingDir);
      if (result) action.DoMessage(job.endLine);
    }
  } catch (const platform::ETcpError &) {
    // The client has gone: nobody is told that the lock is let go.
    action.ConnectDatabase();
    lock.Release(true);
    throw;
  } catch (const std::exception &e) {
    action.DoMessage(e.what());
    action.DoErrorBanner();
    action.DoMessage(kAborted);
    result = false;
  }
  action.ConnectDatabase();
  if (result) {
    action.DBFireEvent(job.afterEvent);
    action.UpdateDBInfoProperty(job.lastDate);
  }
  lock.Release();
  return result;
}

} // namespace

bool TDSServer_CustomDatabaseAction::Incr_Backup(const std::string &BackupName,
                                                 const std::string &BackupTitle, int32_t BackupLevel) {
  return runIncrementalJob(*this, kIncrBackup, [&](const std::string &workingDir) {
    TDSServer_Information &info = DSServerInfo();
    const std::string backupDir = platform::Trim(info.Incr_BackupDirectory());
    if (backupDir.empty()) {
      // Without a folder the level files would land at the root of the file system.
      DoErrorBanner();
      DoMessage("Es ist kein Verzeichnis für inkrementelle Sicherungen eingestellt!");
      DoMessage(kAborted);
      return false;
    }
    TIncrProgressLink link(this, FCB);
    TNBackup_VeskBackupService service;
    prepareService(service);
    TBackupOptions options;
    options.SetBackupDirectory(backupDir);
    options.SetWorkingDirectory(workingDir);
    options.UseDatabaseIDSubStructure = true;
    options.SetDatabaseName(config::ConnectionStringDatabase(FDatabaseFile));
    options.SetBackupLevel(BackupLevel);
    options.SetCompressionMode(uint8_t(info.BackupRestoreSettings().CompressionLevel()));
    options.SetBackupName(BackupName);
    options.SetBackupDescription(BackupTitle);
    service.SetBackupOptions(options);
    service.SetDirectIO(info.BackupRestoreSettings().DirectIO());
    link.Wire(service);
    runAttached(service);
    return true;
  });
}

bool TDSServer_CustomDatabaseAction::Incr_Restore(const std::string &BackupFileName,
                                                  const std::string &VYRConnectionString,
                                                  bool ForceCloseConnections) {
  return runIncrementalJob(
      *this, kIncrRestore,
      [&](const std::string &workingDir) {
        TIncrProgressLink link(this, FCB);
        TNBackup_VeskRestoreService service;
        prepareService(service);
        TRestoreOptions options;
        options.SetWorkingDirectory(workingDir);
        options.SetBackupFile(BackupFileName);
        options.SetDatabaseName(config::ConnectionStringDatabase(FDatabaseFile));
        options.SetVYRConnectionString(VYRConnectionString);
        options.SetForceCloseConnections(ForceCloseConnections);
        service.SetRestoreOptions(options);
        link.Wire(service);
        service.OnSwapDatabase = [this](const std::string &aRestored, const std::string &aDatabase) {
          return SwapDatabaseFiles({{aRestored, aDatabase}});
        };
        service.OnCloseConnections = [this] { return CloseConnections("*", -1); };
        runAttached(service);
        return true;
      },
      ForceCloseConnections);
}

bool TDSServer_CustomDatabaseAction::Incr_VYRBackupAndSendBackupFile(const std::string &aBackupFileName,
                                                                     int32_t aBackupLevel,
                                                                     bool aSuppressDatabaseTriggers) {
  TWorkingFolderScope folder(DSServerInfo());
  return ReportFailures(
      false,
      [&] {
        const std::string name = TDSServer_VYRActions::TransferFileName(aBackupFileName);
        if (name.empty()) throw EDatabaseAction("Ungültiger Dateiname \"" + aBackupFileName + "\"!");
        const std::string workingDir = serverWorkingDir(folder);
        if (workingDir.empty() || !VerifyWriteAccess(workingDir)) throw EDatabaseAction(kAborted);
        firebird::TFBNBak_BackupService service;
        prepareService(service);
        service.SetDatabaseName(config::ConnectionStringDatabase(FDatabaseFile));
        service.SetBackupLevel(aBackupLevel);
        service.SetDirectIO(DSServerInfo().BackupRestoreSettings().DirectIO());
        service.SetSuppressDatabaseTriggers(aSuppressDatabaseTriggers);
        service.SetBackupFile(workingDir + "/" + name);
        TNBackup_Tools::CheckBackupRequest(service.DatabaseName(), service.BackupFile(), service.DirectIO());
        runAttached(service);
        platform::TFileStream file(service.BackupFile(), platform::FileMode::OpenRead);
        DoMessage(formatted("\"%s\" wird übertragen!", aBackupFileName));
        underClientLock([&] { FCB->CB_ReceiveFile(aBackupFileName, file, {}); });
        return true;
      },
      [&](const std::exception &e) {
        DoErrorBanner();
        DoMessage(e.what());
      });
}

bool TDSServer_CustomDatabaseAction::Incr_VYRReceiveAndRestoreBackupFile(const std::string &aBackupFiles) {
  TWorkingFolderScope folder(DSServerInfo());
  // Declared after the folder: the restored file goes first.
  TRestoredFile restored;
  return ReportFailures(
      false,
      [&] {
        const std::string workingDir = serverWorkingDir(folder);
        if (workingDir.empty() || !VerifyWriteAccess(workingDir)) throw EDatabaseAction(kAborted);
        std::vector<std::string> chain;
        for (const std::string &entry : platform::SplitAtCommas(aBackupFiles)) {
          const std::string name = TDSServer_VYRActions::TransferFileName(entry);
          if (name.empty()) throw EDatabaseAction("Ungültiger Dateiname \"" + entry + "\"!");
          const std::string path = workingDir + "/" + name;
          {
            platform::TFileStream file(path, platform::FileMode::CreateNew, 0640);
            platform::TStream *stream = &file;
            underClientLock([&] { FCB->CB_SendFile(name, stream, false, {}); });
            file.Flush();
            // A file that did not arrive must never reach the server: its request would fail there.
            if (file.GetSize() == 0)
              throw EDatabaseAction("Die Datei \"" + name + "\" wurde nicht übertragen!");
          }
          chain.push_back(path);
        }
        if (chain.empty()) throw EDatabaseAction("Keine Sicherungsdateien angegeben!");
        const fs::path database(config::ConnectionStringDatabase(FDatabaseFile));
        restored.file = (database.parent_path() /
                         (database.stem().string() + platform::NewGuidText() + database.extension().string()))
                            .string();
        TNBackup_Tools::CheckRestoreRequest(chain, restored.file);
        restored.record = TDSServer_JobLeftovers::RecordFile(restored.file);
        firebird::TFBNBak_RestoreService service;
        prepareService(service);
        service.SetDatabaseName(restored.file);
        fb::TParamList files;
        for (const std::string &path : chain)
          files.Add(path);
        service.SetBackupFile(files);
        runAttached(service);
        if (!SwapDatabaseFiles({{restored.file, database.string()}}))
          throw EDatabaseAction("Die Datenbank \"" + database.string() + "\" wurde nicht ersetzt!");
        return true;
      },
      [&](const std::exception &e) {
        DoErrorBanner();
        DoMessage(e.what());
      });
}

std::string TDSServer_CustomDatabaseAction::DatabaseIdentifier() {
  TFBDatabaseInfo service;
  prepareService(service);
  service.SetDatabaseName(config::ConnectionStringDatabase(FDatabaseFile));
  return service.DatabaseIdentifier();
}

} // namespace vesk::service
