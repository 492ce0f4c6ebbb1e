/*
 * Runs several steps at once, each on its own thread, and lets the caller send their reports step
 * by step. Start gives an index that the other calls take. Lines and plain messages wait in the
 * queue of their step, while archive progress from whichever step goes into one shared queue that
 * is sent first. Finish sends until its step has ended, Send only what is there now, and Wait
 * sends nothing. One mutex and one condition variable serve all steps.
 */
#include "service/jobs/TDSServer_StreamSteps.h"

#include <utility>

namespace vesk::service {

class TDSServer_StreamSteps::TRecordingCallback : public TNullCallback {
public:
  TRecordingCallback(TDSServer_StreamSteps &AOwner, size_t AStep) : FOwner(AOwner), FStep(AStep) {}

  // Bypasses keep, so the report carries no step index: progress of step 1 reaches the client even
  // while the caller is still in Finish for step 0.
  void CB_ZipProgress(int64_t Max, int64_t Position, const std::string &Msg) override {
    std::lock_guard lock(FOwner.FLock);
    FOwner.FProgress.push_back({TPush::TKind::ZipProgress, Msg, Max, Position});
    FOwner.FChanged.notify_all();
  }
  void CB_GBAK_Progress(const std::string &Line) override { FOwner.keep(FStep, {TPush::TKind::Plain, Line}); }
  void CB_ProcessMessages() override { FOwner.keep(FStep, {TPush::TKind::ProcessMessages, {}}); }

private:
  TDSServer_StreamSteps &FOwner;
  const size_t FStep;
};

// The step's root action: its lines and its children's lines are kept, not sent.
class TDSServer_StreamSteps::TRecordingAction : public TDSServer_CustomAction {
public:
  TRecordingAction(TDSServer_StreamSteps &AOwner, size_t AStep, IDS_CallbackPtr ACallback)
      : TDSServer_CustomAction(std::move(ACallback)), FOwner(AOwner), FStep(AStep) {}
  void DoMessage(const std::string &Text) override { FOwner.keep(FStep, {TPush::TKind::Line, Text}); }
  void DoPlainMessage(const std::string &Text) override { FOwner.keep(FStep, {TPush::TKind::Plain, Text}); }
  void DoErrorBanner() override { FOwner.keep(FStep, {TPush::TKind::Banner, {}}); }

private:
  TDSServer_StreamSteps &FOwner;
  const size_t FStep;
};

TDSServer_StreamSteps::~TDSServer_StreamSteps() {
  JoinAll();
}

size_t TDSServer_StreamSteps::Start(TStep AStep) {
  const size_t index = FSteps.size();
  FSteps.push_back(std::make_unique<TState>());
  // The state lives behind its own pointer, so this reference, which the thread also holds, stays
  // valid when FSteps grows.
  TState &state = *FSteps.back();
  state.Thread = std::thread([this, index, &state, step = std::move(AStep)] {
    bool ok = false;
    try {
      TRecordingAction root(*this, index, std::make_shared<TRecordingCallback>(*this, index));
      try {
        ok = step(root);
      } catch (const std::exception &e) {
        root.DoErrorBanner();
        root.DoMessage(e.what());
        ok = false;
      }
    } catch (const std::exception &e) {
      keep(index, {TPush::TKind::Line, e.what()});
      ok = false;
    }
    std::lock_guard lock(FLock);
    state.Succeeded = ok;
    // Result and end flag change under one lock, after the step's last push, so whoever sees Ended
    // finds the step's queue complete.
    state.Ended = true;
    FChanged.notify_all();
  });
  return index;
}

void TDSServer_StreamSteps::keep(size_t AStep, TPush APush) {
  std::lock_guard lock(FLock);
  FSteps.at(AStep)->Pushes.push_back(std::move(APush));
  // Wakes all waiters, since they share FChanged but wait for different steps; each checks its own
  // condition again.
  FChanged.notify_all();
}

void TDSServer_StreamSteps::send(const TPush &APush, TDSServer_CustomAction &AAction) {
  switch (APush.Kind) {
  case TPush::TKind::Line:
    AAction.DoMessage(APush.Text);
    break;
  case TPush::TKind::Plain:
    AAction.DoPlainMessage(APush.Text);
    break;
  case TPush::TKind::Banner:
    AAction.DoErrorBanner();
    break;
  case TPush::TKind::ZipProgress:
    // Without a callback, progress and message-processing pushes are taken from the queue and
    // dropped.
    if (AAction.Callback()) AAction.Callback()->CB_ZipProgress(APush.Max, APush.Position, APush.Text);
    break;
  case TPush::TKind::ProcessMessages:
    if (AAction.Callback()) AAction.Callback()->CB_ProcessMessages();
    break;
  }
}

// Sends the oldest kept push of AState, archive progress first, with the lock released; false when
// there is none.
bool TDSServer_StreamSteps::sendNext(std::unique_lock<std::mutex> &ALock, TState &AState,
                                     TDSServer_CustomAction &AAction) {
  // With progress P and lines A, B kept, the order sent is P, A, B, even if A was kept before P.
  // Order holds within a queue, not between the two.
  std::deque<TPush> &from = !FProgress.empty() ? FProgress : AState.Pushes;
  if (from.empty()) return false;
  const TPush push = std::move(from.front());
  from.pop_front();
  // On true the lock is already released, on false it is still held; so the callers take a new
  // lock for each pass.
  ALock.unlock();
  send(push, AAction);
  return true;
}

bool TDSServer_StreamSteps::Finish(size_t AStep, TDSServer_CustomAction &AAction) {
  TState &state = *FSteps.at(AStep);
  for (;;) {
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [&] { return state.Ended || !state.Pushes.empty() || !FProgress.empty(); });
    // After the wait, false can only mean that the step has ended and both queues are empty.
    // Progress from other steps therefore keeps this loop going too.
    if (!sendNext(lock, state, AAction)) break;
  }
  // The thread may already be joined by JoinAll or an earlier Finish; the result can still be read
  // then.
  if (state.Thread.joinable()) state.Thread.join();
  return state.Succeeded;
}

void TDSServer_StreamSteps::Send(size_t AStep, TDSServer_CustomAction &AAction) {
  TState &state = *FSteps.at(AStep);
  for (;;) {
    std::unique_lock lock(FLock);
    // Never waits: returns as soon as nothing is kept, whether or not the step is still running.
    if (!sendNext(lock, state, AAction)) return;
  }
}

bool TDSServer_StreamSteps::Ended(size_t AStep) {
  std::lock_guard lock(FLock);
  // True says nothing about the queue: pushes may still be waiting for Send or Finish.
  return FSteps.at(AStep)->Ended;
}

// Neither sends nor joins, so the step's pushes stay kept and its thread is still to be joined.
void TDSServer_StreamSteps::Wait(size_t AStep) {
  TState &state = *FSteps.at(AStep);
  std::unique_lock lock(FLock);
  FChanged.wait(lock, [&] { return state.Ended; });
}

// Gives the steps no signal to stop: it returns once each has ended by itself, so whatever a step
// waits for must be able to finish first.
void TDSServer_StreamSteps::JoinAll() {
  for (auto &state : FSteps)
    if (state->Thread.joinable()) state->Thread.join();
}

} // namespace vesk::service
