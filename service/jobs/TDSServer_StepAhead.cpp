/*
 * Turns the reports of a step on a second thread into a queue that the job's thread replays later.
 * run hands the step a recording root action and callback, whose overrides put their pushes into
 * the queue through keep. Finish takes them from the front until the step has ended and the queue
 * is empty, then joins the thread and gives the step's result. Cancel joins too, but discards the
 * queue. FLock guards the queue and the end flag, and FChanged wakes Finish when either changes.
 */
#include "service/jobs/TDSServer_StepAhead.h"

#include "service/jobs/TDSServer_Information.h"

#include <stdexcept>
#include <utility>

namespace vesk::service {

namespace {

// Raised from the archive progress report of a cancelled step: the archive layer fails the entry and
// removes what it wrote.
class EStepCancelled : public std::runtime_error {
public:
  EStepCancelled() : std::runtime_error("Der Arbeitsschritt wurde abgebrochen!") {}
};

} // namespace

class TDSServer_StepAhead::TRecordingCallback : public TNullCallback {
public:
  explicit TRecordingCallback(TDSServer_StepAhead &AOwner) : FOwner(AOwner) {}

  void CB_ZipProgress(int64_t Max, int64_t Position, const std::string &Msg) override {
    // Both flags are needed: without AStopAtArchiveProgress a cancelled step runs on to its own
    // end, and Cancel just waits for it.
    if (FOwner.FStopAtArchiveProgress && FOwner.FCancelled) throw EStepCancelled();
    FOwner.keep({TPush::TKind::ZipProgress, Msg, Max, Position});
  }
  void CB_GBAK_Progress(const std::string &Line) override { FOwner.keep({TPush::TKind::Plain, Line}); }
  void CB_ProcessMessages() override { FOwner.keep({TPush::TKind::ProcessMessages, {}}); }

private:
  TDSServer_StepAhead &FOwner;
};

// The step's root action: its lines and its children's lines are kept, not sent.
class TDSServer_StepAhead::TRecordingAction : public TDSServer_CustomAction {
public:
  TRecordingAction(TDSServer_StepAhead &AOwner, IDS_CallbackPtr ACallback)
      : TDSServer_CustomAction(std::move(ACallback)), FOwner(AOwner) {}
  void DoMessage(const std::string &Text) override { FOwner.keep({TPush::TKind::Line, Text}); }
  void DoPlainMessage(const std::string &Text) override { FOwner.keep({TPush::TKind::Plain, Text}); }
  void DoErrorBanner() override { FOwner.keep({TPush::TKind::Banner, {}}); }

private:
  TDSServer_StepAhead &FOwner;
};

TDSServer_StepAhead::TDSServer_StepAhead(TStep AStep, bool AStopAtArchiveProgress)
    : FStopAtArchiveProgress(AStopAtArchiveProgress) {
  FThread = std::thread([this, step = std::move(AStep)] { run(step); });
}

TDSServer_StepAhead::~TDSServer_StepAhead() {
  try {
    Cancel();
  } catch (...) {
  }
}

void TDSServer_StepAhead::run(const TStep &AStep) {
  bool ok = false;
  try {
    TRecordingAction root(*this, std::make_shared<TRecordingCallback>(*this));
    // Two layers: the inner one reports a step's error through the root action, the outer one
    // catches what fails while that action is made or while the error itself is being kept.
    try {
      ok = AStep(root);
    } catch (const std::exception &e) {
      root.DoErrorBanner();
      root.DoMessage(e.what());
      ok = false;
    }
  } catch (const std::exception &e) {
    keep({TPush::TKind::Line, e.what()});
    ok = false;
  }
  // Set only after the last push is kept, so a Finish that sees FEnded with an empty queue has
  // missed nothing.
  std::lock_guard lock(FLock);
  FSucceeded = ok;
  FEnded = true;
  FChanged.notify_all();
}

void TDSServer_StepAhead::keep(TPush APush) {
  std::lock_guard lock(FLock);
  FPushes.push_back(std::move(APush));
  FChanged.notify_all();
}

void TDSServer_StepAhead::Cancel() {
  // After Finish or an earlier Cancel there is no thread left to join, which makes the
  // destructor's call do nothing.
  if (!FThread.joinable()) return;
  FCancelled = true;
  FThread.join();
  // Needs no lock: the only other thread that touches the queue has been joined.
  FPushes.clear();
}

bool TDSServer_StepAhead::Finish(TDSServer_CustomAction &AAction) {
  for (;;) {
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [this] { return FEnded || !FPushes.empty(); });
    // Being ended is not enough to stop: with two pushes left of an ended step, two passes send
    // them and the third breaks here.
    if (FPushes.empty()) break;
    const TPush push = std::move(FPushes.front());
    FPushes.pop_front();
    // Sending may take long or raise; without the lock the step can go on keeping pushes
    // meanwhile.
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
    case TPush::TKind::ProcessMessages:
      if (AAction.Callback()) AAction.Callback()->CB_ProcessMessages();
      break;
    }
  }
  // Call Finish once and not after Cancel: joining a thread already joined raises
  // std::system_error.
  FThread.join();
  return FSucceeded;
}

} // namespace vesk::service
