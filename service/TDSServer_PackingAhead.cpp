/*
 * Runs an archive job on a worker thread and replays its output later on the caller's thread.
 * Inside run, a recording action and callback turn what the archive object reports into queued
 * TPush entries, which Finish takes out one by one and passes to the caller's action. FLock guards
 * the queue and the end flags while both threads are alive, and FChanged wakes Finish. An object
 * ends either through Finish or through Cancel; whichever joins the thread first decides whether
 * the archive files stay.
 */
#include "service/TDSServer_PackingAhead.h"

#include "service/TDSServer_CustomDatabaseAction.h"
#include "service/TDSServer_Information.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace vesk::service {

namespace {

// Raised from the progress report of a cancelled packing: the archive layer fails the entry and
// removes what it wrote.
class EPackingCancelled : public std::runtime_error {
public:
  EPackingCancelled() : std::runtime_error("Die Komprimierung wurde abgebrochen!") {}
};

} // namespace

class TDSServer_PackingAhead::TRecordingCallback : public IDS_Callback {
public:
  TRecordingCallback(TDSServer_PackingAhead &AOwner, bool ACancellable)
      : FOwner(AOwner), FCancellable(ACancellable) {}

  void CB_ZipProgress(int64_t Max, int64_t Position, const std::string &Msg) override {
    // Only a deflating entry reports from where a raise unwinds safely; a stored one runs to its end.
    if (FCancellable && FOwner.FCancelled) throw EPackingCancelled();
    FOwner.keep({TPush::TKind::ZipProgress, Msg, Max, Position});
  }
  // Kept as Plain, so Finish replays it through DoPlainMessage and not through the callback's
  // CB_GBAK_Progress.
  void CB_GBAK_Progress(const std::string &Line) override { FOwner.keep({TPush::TKind::Plain, Line}); }
  void CB_EnumAliases(const std::string &) override {}
  void CB_ParseFolder(const std::string &, int32_t, int64_t, int32_t) override {}
  void CB_ProcessMessages() override {}
  void CB_EnumBackupFiles(const std::string &, const std::string &, const std::string &, const std::string &,
                          TDateTime) override {}
  void CB_EnumBackupFilesExt(const std::string &, const std::string &, const std::string &,
                             const std::string &, TDateTime, bool) override {}
  void CB_EnumLogFiles(const std::string &, const std::string &, TDateTime, int64_t) override {}
  void CB_DBInfo(platform::TStream &) override {}
  void CB_DBExtendedUserInfo(platform::TStream &) override {}
  void CB_ReceiveFile(const std::string &, platform::TStream &, const TBufferedStream_Progress &) override {}
  void CB_SendFile(const std::string &, platform::TStream *&, bool,
                   const TBufferedStream_Progress &) override {}

private:
  TDSServer_PackingAhead &FOwner;
  const bool FCancellable;
};

// The packing thread's root action: its lines and its archive object's lines are kept, not sent.
class TDSServer_PackingAhead::TRecordingAction : public TDSServer_CustomAction {
public:
  TRecordingAction(TDSServer_PackingAhead &AOwner, IDS_CallbackPtr ACallback)
      : TDSServer_CustomAction(std::move(ACallback)), FOwner(AOwner) {}
  void DoMessage(const std::string &Text) override { FOwner.keep({TPush::TKind::Line, Text}); }
  void DoPlainMessage(const std::string &Text) override { FOwner.keep({TPush::TKind::Plain, Text}); }
  void DoErrorBanner() override { FOwner.keep({TPush::TKind::Banner, {}}); }

private:
  // The reference stays valid because the action lives only inside run, and the owner joins the
  // thread before its members go.
  TDSServer_PackingAhead &FOwner;
};

TDSServer_PackingAhead::TDSServer_PackingAhead(const config::TBackupRestoreSettings &ASettings,
                                               std::vector<std::string> AFiles, std::string AZipName,
                                               TDescribe ADescribe)
    : FZipName(std::move(AZipName)) {
  // The lambda holds its own copies, so the references run receives outlive the constructor's
  // arguments. Starting in the body, not the initializer list, means every member the thread
  // touches is already constructed.
  FThread = std::thread([this, settings = ASettings, files = std::move(AFiles),
                         describe = std::move(ADescribe)] { run(settings, files, describe); });
}

TDSServer_PackingAhead::~TDSServer_PackingAhead() {
  // An exception leaving a destructor would end the process, so whatever the join or the volume
  // cleanup raises is dropped here.
  try {
    Cancel();
  } catch (...) {
  }
}

void TDSServer_PackingAhead::run(const config::TBackupRestoreSettings &ASettings,
                                 const std::vector<std::string> &AFiles, const TDescribe &ADescribe) {
  bool ok = false;
  try {
    // The thread's own settings object takes the job's values: level and volume size as the job's.
    TDSServer_Custom::DSServerInfo().BackupRestoreSettings() = ASettings;
    // Levels outside 0 to 9 are clamped first: 12 counts as 9 and can be cancelled, -1 counts as 0
    // and cannot.
    const bool deflating = std::clamp(ASettings.CompressionLevel(), 0, 9) > 0;
    TRecordingAction action(*this, std::make_shared<TRecordingCallback>(*this, deflating));
    auto *zip = dynamic_cast<TDS_Server_CustomZipFile *>(action.GetZipFile());
    if (!zip) throw EDatabaseAction("Kein Archivobjekt vorhanden!");
    zip->SetFilesList(AFiles);
    zip->SetMove(false);
    zip->SetZipNameValue(FZipName);
    ADescribe(*zip);
    ok = zip->Zip(false);
  } catch (const std::exception &e) {
    // keep takes FLock itself, and the mutex is not recursive, so this must come before the lock
    // below.
    keep({TPush::TKind::Line, e.what()});
    ok = false;
  }
  std::lock_guard lock(FLock);
  FSucceeded = ok;
  // Set under the lock so that Finish cannot test its condition, miss the change and then sleep
  // through the notification.
  FEnded = true;
  FChanged.notify_all();
}

void TDSServer_PackingAhead::keep(TPush APush) {
  std::lock_guard lock(FLock);
  FPushes.push_back(std::move(APush));
  FChanged.notify_all();
}

void TDSServer_PackingAhead::Cancel() {
  // After a completed Finish the thread is no longer joinable, so a later Cancel, including the
  // destructor's, leaves the archive in place.
  if (!FThread.joinable()) return;
  FCancelled = true;
  FThread.join();
  // No lock is needed once the join has returned. Removing volumes also has to wait for it, as the
  // thread could still be writing them.
  FPushes.clear();
  removeVolumes();
}

void TDSServer_PackingAhead::removeVolumes() {
  std::vector<std::string> volumes;
  TDSServer_CustomDatabaseAction::ListZipVolumes(FZipName, volumes);
  for (const std::string &file : volumes) {
    // With the error code overload, a volume that cannot be deleted does not keep the rest from
    // being tried.
    std::error_code ec;
    std::filesystem::remove(file, ec);
  }
}

// Call it once and not after Cancel: joining a thread that is no longer joinable raises
// std::system_error.
bool TDSServer_PackingAhead::Finish(TDSServer_CustomAction &AAction) {
  for (;;) {
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [this] { return FEnded || !FPushes.empty(); });
    // An empty queue after the wait means FEnded is set. With three entries left at the end, three
    // more rounds send them and the fourth leaves the loop.
    if (FPushes.empty()) break;
    const TPush push = std::move(FPushes.front());
    FPushes.pop_front();
    // Sending happens without the lock, so a slow client does not block the packing thread in
    // keep.
    lock.unlock();
    switch (push.Kind) {
    case TPush::TKind::Line:
      AAction.DoMessage(push.Text);
      break;
    case TPush::TKind::Plain:
      AAction.DoPlainMessage(push.Text);
      break;
    case TPush::TKind::Banner:
      AAction.DoErrorBanner();
      break;
    case TPush::TKind::ZipProgress:
      if (AAction.Callback()) AAction.Callback()->CB_ZipProgress(push.Max, push.Position, push.Text);
      break;
    }
  }
  FThread.join();
  return FSucceeded;
}

} // namespace vesk::service
