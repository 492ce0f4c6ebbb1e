#include "service/jobs/TDSServer_BackupStream.h"

#include "platform/fb/IBError.h"
#include "service/VESK_Maintenance.IDS_Callback_DoCallback.h"
#include "service/jobs/VESK_Maintenance.Service.FBDB_Actions.h"
#include "service/jobs/VESK_Maintenance.Service.JobLeftovers.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace vesk::service {

namespace {

enum TReader : size_t { kArchiveReader = 0, kVerificationReader = 1 };

} // namespace

TDSServer_BackupStream::TDSServer_BackupStream(TBackupStreamRequest ARequest)
    : FRequest(std::move(ARequest)), FStream(FRequest.Verify ? 2 : 1, FRequest.BufferSize) {
  // Recorded first: a service killed while the server restores removes the file at its next start.
  if (FRequest.Verify) FScratchRecord = TDSServer_JobLeftovers::RecordFile(FRequest.ScratchDatabase);
  FPackStep = FSteps.Start([this](TDSServer_CustomAction &root) { return pack(root); });
  if (FRequest.Verify) FVerifyStep = FSteps.Start([this](TDSServer_CustomAction &root) { return verify(root); });
  FBackupStep = FSteps.Start([this](TDSServer_CustomAction &root) { return backup(root); });
}

TDSServer_BackupStream::~TDSServer_BackupStream() {
  Abandon();
  FSteps.JoinAll();
  if (FRequest.Verify) {
    if (TDSServer_JobLeftovers::RemoveEntry(FRequest.ScratchDatabase))
      TDSServer_JobLeftovers::Forget(FScratchRecord);
  }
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

// The server's backup into the stream; the stream is complete only when the server ended the
// request without an error.
bool TDSServer_BackupStream::backup(TDSServer_CustomAction &ARoot) {
  TFBDB_BackupAction action(FRequest.DatabaseFile, ARoot.Callback(), FRequest.ServerName, FRequest.Port);
  action.SetUserName(FRequest.UserName);
  action.SetPassword(FRequest.Password);
  const bool ok =
      action.ExecActionToStream([this](const std::string &chunk) { FStream.Write(chunk.data(), chunk.size()); });
  if (ok)
    FStream.Close();
  else
    FStream.Stop("Die Sicherung des Servers ist unvollständig!");
  return ok;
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
    service.BackupFile.Add("stdin");
    service.Options = {fb::TRestoreOption::Replace, fb::TRestoreOption::CreateNewDB, fb::TRestoreOption::NoShadow};
    service.PageSize = FRequest.PageSize;
    service.Verbose = false;
    service.Attach();
    try {
      DoCallback("gbak erstellt Datenbank", cb);
      service.ServiceStart();
      service.FeedInput([this](char *data, size_t count) -> size_t {
        try {
          return FStream.Read(kVerificationReader, data, count);
        } catch (const platform::EStreamStopped &) {
          return 0;
        }
      });
      ok = true;
    } catch (...) {
      DoCallback("gbak wird beendet", cb);
      service.Detach();
      throw;
    }
    DoCallback("gbak wird beendet", cb);
    service.Detach();
  } catch (const std::exception &e) {
    FStream.Leave(kVerificationReader);
    // A stream stopped by the backup or the packing is their failure, not the verification's.
    if (FStream.Stopped()) return false;
    DoCallbackErrorBanner(cb);
    const bool fromServer = dynamic_cast<const fb::EIBError *>(&e) != nullptr;
    DoCallback(std::string("Fehler: ") + (fromServer ? "RestoreService -->" : "") + e.what(), cb);
    DoCallback("Fehler beim Zurückschreiben der Backup-Datei ( gbak )!", cb);
    return false;
  }
  FStream.Leave(kVerificationReader);
  if (ok) ARoot.DoMessage("Sicherungsdatei wurde verifiziert!");
  return ok;
}

// The stream into the archive entry; a failing packing stops the backup.
bool TDSServer_BackupStream::pack(TDSServer_CustomAction &ARoot) {
  TDS_Server_CustomZipFile *zip = ARoot.GetZipFile();
  zip->SetZipName(FRequest.ArchiveFile);
  const bool ok = zip->ZipStream(
      FRequest.Packing, FRequest.EntryName,
      [this](void *data, size_t count) { return FStream.Read(kArchiveReader, data, count); },
      FRequest.ExpectedSize, [this] { return awaitEnd(); });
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
    FSteps.Wait(FPackStep);
    if (FPackFailedFirst) FSteps.Finish(FPackStep, AAction);
  }
  return ok;
}

bool TDSServer_BackupStream::FinishVerification(TDSServer_CustomAction &AAction) {
  if (!FRequest.Verify) return true;
  return FSteps.Finish(FVerifyStep, AAction);
}

bool TDSServer_BackupStream::FinishArchive(TDSServer_CustomAction &AAction, const std::string &AArchiveFile,
                                           const TArchiveDescription &ADescription) {
  decide(TDS_Server_CustomZipFile::TStreamEnd{AArchiveFile, ADescription});
  return FSteps.Finish(FPackStep, AAction);
}

} // namespace vesk::service
