#pragma once
// TDSServer_StepAhead: runs a step of a job on a thread of its own while the job goes on with a step
// that does not depend on it (the restore copies and unpacks the backup set while it packs the
// safety copy; the full backup streams instead, see TDSServer_BackupStream). What
// the step would send to the client (lines, error banners, archive and copy progress) is kept in
// order and sent by Finish, on the job's thread and at the place of the step, so the client sees the
// same pushes in the same order as when the steps run one after the other.
//
// The step runs with a root action of its thread whose pushes are kept; it must not use the settings
// object of either thread (working folder, backup settings): what it needs (paths, the archive's
// packing) it gets by value.
//
// Ownership: the object owns its thread; the destructor cancels and joins it. Threads: the object
// belongs to the job's thread. Errors: the step's errors come back as false from Finish, with the
// banner and their text; Finish raises what sending the pushes raises (the connection layer's
// error), and the thread is then still joined by the destructor.

#include "service/jobs/TDSServer_Custom.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vesk::service {

class TDSServer_StepAhead {
public:
  // The step; ARoot reports for it. Runs on the step's thread.
  using TStep = std::function<bool(TDSServer_CustomAction &ARoot)>;

  // Starts AStep. AStopAtArchiveProgress: Cancel stops the step at its next archive progress report
  // (a deflating packing reports from where that is safe); otherwise Cancel waits for its end.
  TDSServer_StepAhead(TStep AStep, bool AStopAtArchiveProgress);
  ~TDSServer_StepAhead();
  TDSServer_StepAhead(const TDSServer_StepAhead &) = delete;
  TDSServer_StepAhead &operator=(const TDSServer_StepAhead &) = delete;

  // Stops or waits for the step as said above; what it kept is dropped. The files it made are the
  // caller's to remove.
  void Cancel();
  // Sends what the step kept through AAction, then what it reports until it ends; the step's result.
  bool Finish(TDSServer_CustomAction &AAction);

private:
  struct TPush {
    enum class TKind { Line, Plain, Banner, ZipProgress, ProcessMessages } Kind;
    std::string Text;
    int64_t Max = 0, Position = 0;
  };
  class TRecordingCallback;
  class TRecordingAction;

  void run(const TStep &AStep);
  void keep(TPush APush);

  const bool FStopAtArchiveProgress;
  std::atomic<bool> FCancelled{false};
  std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<TPush> FPushes;
  bool FEnded = false;
  bool FSucceeded = false;
  std::thread FThread;
};

} // namespace vesk::service
