#include "service/jobs/TDSServer_BackupStream.h"

#include "platform/ServerFiles.h"
#include "platform/fb/IBError.h"
#include "service/VESK_Maintenance.IDS_Callback_DoCallback.h"
#include "service/jobs/TDSServer_RestorePipe.h"
#include "service/jobs/VESK_Maintenance.Service.FBDB_Actions.h"
#include "service/jobs/VESK_Maintenance.Service.JobLeftovers.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace vesk::service {

namespace {

std::mutex gScratchHookLock;
std::function<void(const std::string &)> gScratchHook;

void callScratchHook(const std::string &AScratch) {
  std::lock_guard lock(gScratchHookLock);
  if (gScratchHook) gScratchHook(AScratch);
}

} // namespace

TDSServer_BackupStream::TDSServer_BackupStream(TBackupStreamRequest ARequest)
    : FRequest(std::move(ARequest)),
      FStream((FRequest.Archive ? 1 : 0) + (FRequest.Verify ? 1 : 0), FRequest.BufferSize), FArchiveReader(0),
      FRestoreReader(FRequest.Archive ? 1 : 0) {
  // Recorded first: a service killed while the server writes or restores removes them at its next
  // start (and lets a server that waits to open the pipe go on).
  FPipeRecord = TDSServer_JobLeftovers::RecordFile(FRequest.BackupPipe);
  makePipe();
  if (FRequest.Verify) {
    FScratchRecord = TDSServer_JobLeftovers::RecordFile(FRequest.ScratchDatabase);
    callScratchHook(FRequest.ScratchDatabase);
  }
  if (FRequest.Archive) FPackStep = FSteps.Start([this](TDSServer_CustomAction &root) { return pack(root); });
  if (FRequest.Verify)
    FVerifyStep = FSteps.Start([this](TDSServer_CustomAction &root) {
      return FRequest.Reorganise ? reorganise(root) : verify(root);
    });
  FPipeStep = FSteps.Start([this](TDSServer_CustomAction &) { return readPipe(); });
  FBackupStep = FSteps.Start([this](TDSServer_CustomAction &root) { return backup(root); });
}

TDSServer_BackupStream::~TDSServer_BackupStream() {
  Abandon();
  FSteps.JoinAll();
  if (FPipe >= 0) ::close(FPipe);
  if (TDSServer_JobLeftovers::RemoveEntry(FRequest.BackupPipe)) TDSServer_JobLeftovers::Forget(FPipeRecord);
  if (FRequest.Verify) {
    if (TDSServer_JobLeftovers::RemoveEntry(FRequest.ScratchDatabase))
      TDSServer_JobLeftovers::Forget(FScratchRecord);
  }
}

// The pipe for the server (its group may write it) and this end of it, opened without waiting for
// the writer.
void TDSServer_BackupStream::makePipe() {
  FPipe = MakeServerPipe(FRequest.BackupPipe, O_RDONLY);
  // A larger pipe lets the server write on while this end is busy; where the system refuses, the
  // default does.
  (void)::fcntl(FPipe, F_SETPIPE_SZ, 1 << 20);
}

void TDSServer_BackupStream::SetScratchHook(std::function<void(const std::string &)> AHook) {
  std::lock_guard lock(gScratchHookLock);
  gScratchHook = std::move(AHook);
}

void TDSServer_BackupStream::Abandon() {
  FStream.Stop("Die Sicherung wurde abgebrochen!");
  decide(std::nullopt);
}

void TDSServer_BackupStream::decide(std::optional<TDS_Server_CustomZipFile::TStreamEnd> AEnd) {
  std::lock_guard lock(FLock);
  if (FHasDecision) return;
  FHasDecision = true;
  FEnd = std::move(AEnd);
  FDecided.notify_all();
}

std::optional<TDS_Server_CustomZipFile::TStreamEnd> TDSServer_BackupStream::awaitEnd() {
  std::unique_lock lock(FLock);
  FDecided.wait(lock, [this] { return FHasDecision; });
  return FEnd;
}

// The server's backup into the pipe, with the lines of a backup into a file. The stream is complete
// only when the server ended the request without an error (readPipe).
bool TDSServer_BackupStream::backup(TDSServer_CustomAction &ARoot) {
  bool ok = false;
  try {
    TFBDB_BackupAction action(FRequest.DatabaseFile, ARoot.Callback(), FRequest.ServerName, FRequest.Port);
    action.SetUserName(FRequest.UserName);
    action.SetPassword(FRequest.Password);
    action.SetVerbose(false);
    fb::TParamList file;
    file.Add(FRequest.BackupPipe);
    action.SetBackupFile(file);
    ok = action.ExecAction();
  } catch (const std::exception &e) {
    ARoot.DoMessage(e.what());
    ok = false;
  }
  std::lock_guard lock(FLock);
  FBackupEnded = true;
  FBackupSucceeded = ok;
  return ok;
}

// The pipe's bytes into the stream until the server's request has ended and the pipe is empty; the
// stream is complete only when the request succeeded. A stream stopped by the packing closes this
// end, so that the server's next write fails and its request ends; before the server has written
// anything this end stays open until it does or its request ends, so the server never waits to
// open the pipe.
bool TDSServer_BackupStream::readPipe() {
  std::vector<char> buffer(1 << 20);
  bool written = false;
  const auto backupEnded = [&] {
    std::lock_guard lock(FLock);
    return FBackupEnded;
  };
  const auto stopped = [&] {
    while (!written && !backupEnded()) {
      pollfd p{FPipe, POLLIN, 0};
      ::poll(&p, 1, 100);
      if (::read(FPipe, buffer.data(), buffer.size()) > 0)
        written = true;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(FPipe);
    FPipe = -1;
    return false;
  };
  for (;;) {
    pollfd p{FPipe, POLLIN, 0};
    ::poll(&p, 1, 100);
    const ssize_t n = ::read(FPipe, buffer.data(), buffer.size());
    if (n > 0) {
      written = true;
      try {
        FStream.Write(buffer.data(), static_cast<size_t>(n));
      } catch (const platform::EStreamStopped &) {
        return stopped();
      }
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      FStream.Stop(std::string("Die Sicherung kann nicht gelesen werden: ") + std::strerror(errno));
      return stopped();
    }
    if (FStream.Stopped()) return stopped();
    if (n == 0) {
      // No writer: before it came, between two opens, or after the end.
      std::unique_lock lock(FLock);
      if (FBackupEnded) {
        if (FBackupSucceeded)
          FStream.Close();
        else
          FStream.Stop("Die Sicherung des Servers ist unvollständig!");
        return FBackupSucceeded;
      }
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

// The stream restored into the scratch database. A stream that stops ends the input early, so the
// server fails the restore; a restore that fails leaves the stream to the archive.
bool TDSServer_BackupStream::verify(TDSServer_CustomAction &ARoot) {
  ARoot.DoMessage("Verifiziere Sicherungsdatei!");
  const IDS_CallbackPtr cb = ARoot.Callback();
  bool ok = false;
  try {
    DoCallback("gbak wird gestartet ( Restore )", cb);
    // The backup comes from the server that restores it: its data needs no adapting.
    DoCallback("BackupFileServerVersion: " + FRequest.ServerVersion, cb);
    TIBRestoreServiceExt service;
    service.LoginPrompt = false;
    service.ServerName = FRequest.ServerName + "/" + std::to_string(FRequest.Port);
    service.Protocol = fb::TProtocol::TCP;
    service.Params.Add("user_name=" + FRequest.UserName);
    service.Params.Add("password=" + FRequest.Password);
    service.DatabaseName.Add(FRequest.ScratchDatabase);
    // The stream goes to the server through a pipe of its own, on a thread of its own, while this
    // thread follows the request.
    TDSServer_RestorePipe pipe(FRequest.ScratchDatabase + ".gbk");
    service.BackupFile.Add(pipe.Path());
    service.Options = {fb::TRestoreOption::Replace, fb::TRestoreOption::CreateNewDB,
                       fb::TRestoreOption::NoShadow};
    service.PageSize = FRequest.PageSize;
    service.Verbose = false;
    service.Attach();
    try {
      DoCallback("gbak erstellt Datenbank", cb);
      ok = feedWhile(pipe, [&] {
        service.ServiceStart();
        while (!service.Eof())
          service.GetNextLine();
        return true;
      });
    } catch (...) {
      DoCallback("gbak wird beendet", cb);
      service.Detach();
      throw;
    }
    DoCallback("gbak wird beendet", cb);
    service.Detach();
  } catch (const std::exception &e) {
    FStream.Leave(FRestoreReader);
    // A stream stopped by the backup or the packing is their failure, not the verification's.
    if (FStream.Stopped()) return false;
    DoCallbackErrorBanner(cb);
    const bool fromServer = dynamic_cast<const fb::EIBError *>(&e) != nullptr;
    DoCallback(std::string("Fehler: ") + (fromServer ? "RestoreService -->" : "") + e.what(), cb);
    DoCallback("Fehler beim Zurückschreiben der Backup-Datei ( gbak )!", cb);
    return false;
  }
  FStream.Leave(FRestoreReader);
  if (ok) ARoot.DoMessage("Sicherungsdatei wurde verifiziert!");
  return ok;
}

// ARequest on this thread while a thread of its own feeds the pipe from the stream; ARequest's
// answer, and false when the stream did not end whole. A stream that stops ends the pipe early
// (the server then fails its restore: "unexpected end of file on backup file").
bool TDSServer_BackupStream::feedWhile(TDSServer_RestorePipe &APipe, const std::function<bool()> &ARequest) {
  std::atomic<bool> requestEnded{false};
  std::exception_ptr feedFailure;
  std::thread feeder([&] {
    try {
      APipe.Feed(
          [this](char *data, size_t count) -> size_t {
            try {
              return FStream.Read(FRestoreReader, data, count);
            } catch (const platform::EStreamStopped &) {
              return 0;
            }
          },
          [&] { return requestEnded.load(); });
    } catch (...) {
      feedFailure = std::current_exception();
    }
  });
  bool answer = false;
  try {
    answer = ARequest();
  } catch (...) {
    requestEnded = true;
    feeder.join();
    throw;
  }
  requestEnded = true;
  feeder.join();
  if (feedFailure) std::rethrow_exception(feedFailure);
  // Only a stream that ended whole proves the backup, whatever the server answered.
  return answer && !FStream.Stopped();
}

// The stream restored into the reorganisation's target, as the job's gbak restore: its lines and
// its errors are the restore's. A stream stopped by the backup or the packing is their failure.
bool TDSServer_BackupStream::reorganise(TDSServer_CustomAction &ARoot) {
  bool ok = false;
  try {
    TFBDB_RestoreAction action(FRequest.ScratchDatabase, ARoot.Callback(), FRequest.ServerName,
                               FRequest.Port);
    action.SetUserName(FRequest.UserName);
    action.SetPassword(FRequest.Password);
    action.SetVerbose(false);
    action.SetBackupFileServerVersionText(FRequest.ServerVersion);
    action.GBAKService().Options.insert(fb::TRestoreOption::NoShadow);
    action.GBAKService().PageSize = FRequest.PageSize;
    // In the working folder beside the backup's pipe: the target's folder is the database's.
    TDSServer_RestorePipe pipe(FRequest.BackupPipe + ".restore");
    pipe.WriteBehind(FRequest.ScratchDatabase);
    fb::TParamList file;
    file.Add(pipe.Path());
    action.SetBackupFile(file);
    ok = feedWhile(pipe, [&] { return action.ExecAction(); });
  } catch (const std::exception &e) {
    FStream.Leave(FRestoreReader);
    if (FStream.Stopped()) return false;
    const IDS_CallbackPtr cb = ARoot.Callback();
    DoCallbackErrorBanner(cb);
    DoCallback(std::string("Fehler: ") + e.what(), cb);
    DoCallback("Fehler beim Zurückschreiben der Backup-Datei ( gbak )!", cb);
    return false;
  }
  FStream.Leave(FRestoreReader);
  return ok;
}

// The stream into the archive entry; a failing packing stops the backup.
bool TDSServer_BackupStream::pack(TDSServer_CustomAction &ARoot) {
  TDS_Server_CustomZipFile *zip = ARoot.GetZipFile();
  zip->SetZipName(FRequest.ArchiveFile);
  const bool ok = zip->ZipStream(
      FRequest.Packing, FRequest.EntryName,
      [this](void *data, size_t count) { return FStream.Read(FArchiveReader, data, count); },
      FRequest.ExpectedSize, [this] { return awaitEnd(); }, FRequest.Encrypt);
  if (!ok) {
    FPackFailedFirst = !FStream.Stopped();
    FStream.Stop("Die Sicherungsdatei konnte nicht komprimiert werden!");
  }
  return ok;
}

bool TDSServer_BackupStream::FinishBackup(TDSServer_CustomAction &AAction) {
  const bool ok = FSteps.Finish(FBackupStep, AAction);
  if (!ok) {
    // The packing's own failure stopped the backup: its lines say why.
    decide(std::nullopt);
    if (!FRequest.Archive) return false;
    FSteps.Wait(FPackStep);
    if (FPackFailedFirst) FSteps.Finish(FPackStep, AAction);
  }
  return ok;
}

bool TDSServer_BackupStream::FinishVerification(TDSServer_CustomAction &AAction) {
  if (!FRequest.Verify) return true;
  const bool verified = FSteps.Finish(FVerifyStep, AAction);
  // A packing that failed stopped the verification too; the set fails at the packing, not as a
  // defective one. A reorganisation's target is never complete then.
  return verified || (FPackFailedFirst && !FRequest.Reorganise);
}

bool TDSServer_BackupStream::FinishArchive(TDSServer_CustomAction &AAction, const std::string &AArchiveFile,
                                           const TArchiveDescription &ADescription) {
  TDS_Server_CustomZipFile::TStreamEnd end{AArchiveFile, ADescription, {}};
  if (FRequest.FilesAfterEntry) end.Files = FRequest.FilesAfterEntry();
  decide(std::move(end));
  return FSteps.Finish(FPackStep, AAction);
}

} // namespace vesk::service
