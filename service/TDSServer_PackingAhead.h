#pragma once
// TDSServer_PackingAhead: packs an archive on a thread of its own while the job goes on with a step
// that reads the same finished files (the backup job packs its archive while the verification
// restores the backup file). What the packing would send to the client (lines, error banners,
// archive progress) is kept in order and sent by Finish, on the job's thread and at the place of
// the packing step, so the client sees the same lines in the same order as when the steps run one
// after the other.
//
// The packing runs as the root action of its thread, with the job's backup settings (level,
// volumes) on that thread; it packs without encryption (encipherment rewrites the files in place,
// which the overlapped step would read) and never moves its sources.
//
// Ownership: the object owns its thread; the destructor cancels and joins it. Threads: the object
// belongs to the job's thread. Errors: the packing's failures come back as false from Finish, with
// their lines; Finish raises what sending the lines raises (the connection layer's error), and the
// thread is then still joined by the destructor.

#include "config/VESK_Maintenance.BackupRestoreSettings.h"
#include "service/TDS_Server_CustomZipFile.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vesk::service {

class TDSServer_PackingAhead {
public:
  // Sets the archive object's comment values before the packing; runs on the packing thread and
  // must use only what it captured by value.
  using TDescribe = std::function<void(TDS_Server_CustomZipFile &AZip)>;

  // Starts packing AFiles into AZipName.
  TDSServer_PackingAhead(const config::TBackupRestoreSettings &ASettings, std::vector<std::string> AFiles,
                         std::string AZipName, TDescribe ADescribe);
  ~TDSServer_PackingAhead();
  TDSServer_PackingAhead(const TDSServer_PackingAhead &) = delete;
  TDSServer_PackingAhead &operator=(const TDSServer_PackingAhead &) = delete;

  // Stops the packing (at its next progress report; a stored archive runs to its end) and waits for
  // the thread. What it kept is dropped and every volume it wrote is removed.
  void Cancel();
  // Sends what the packing kept through AAction, then what it reports until it ends; true when the
  // archive was written completely.
  bool Finish(TDSServer_CustomAction &AAction);

  const std::string &ZipName() const { return FZipName; }

private:
  struct TPush {
    enum class TKind { Line, Plain, Banner, ZipProgress } Kind;
    std::string Text;
    int64_t Max = 0, Position = 0;
  };
  class TRecordingCallback;
  class TRecordingAction;

  void run(const config::TBackupRestoreSettings &ASettings, const std::vector<std::string> &AFiles,
           const TDescribe &ADescribe);
  void keep(TPush APush);
  void removeVolumes();

  std::string FZipName;
  std::atomic<bool> FCancelled{false};
  std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<TPush> FPushes;
  bool FEnded = false;
  bool FSucceeded = false;
  std::thread FThread;
};

} // namespace vesk::service
