#pragma once
// TDSServer_StreamSteps: the steps of a job that run at the same time on threads of their own
// (the streamed backup: the server's backup, the packing of its bytes and the verification restore
// fed from them). What a step would send to the client is kept per step and sent by Finish, on the
// job's thread and at the place of that step, so the client gets each step's lines in order and the
// steps' lines in the order of the job; archive progress (push 5006) of any step goes to the client
// as soon as the job's thread is in Finish, so a long stream shows its progress while it runs.
//
// A step runs with a root action of its thread whose pushes are kept; it must not use the settings
// object of any thread: what it needs it gets by value.
//
// Ownership: the object owns the threads; the destructor joins them, so the caller must first make
// every step end (stop the stream the steps share). Threads: the object belongs to the job's thread.
// Errors: a step's exception comes back as false from Finish, with the banner and its text; Finish
// raises what sending the pushes raises (the connection layer's error).

#include "service/jobs/TDSServer_Custom.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vesk::service {

class TDSServer_StreamSteps {
public:
  using TStep = std::function<bool(TDSServer_CustomAction &ARoot)>;

  TDSServer_StreamSteps() = default;
  ~TDSServer_StreamSteps();
  TDSServer_StreamSteps(const TDSServer_StreamSteps &) = delete;
  TDSServer_StreamSteps &operator=(const TDSServer_StreamSteps &) = delete;

  // Starts AStep on a thread of its own; the number to pass to Finish.
  size_t Start(TStep AStep);
  // Sends the kept pushes of step AStep through AAction until it has ended, and the archive
  // progress of every step meanwhile; the step's result.
  bool Finish(size_t AStep, TDSServer_CustomAction &AAction);
  // Sends what step AStep has kept so far, and the archive progress of every step, without waiting
  // (the job's thread, between two pieces of its own work).
  void Send(size_t AStep, TDSServer_CustomAction &AAction);
  // Whether step AStep has ended.
  bool Ended(size_t AStep);
  // Waits until step AStep has ended, keeping what it kept for a later Finish.
  void Wait(size_t AStep);
  // Joins every step, dropping what they kept.
  void JoinAll();

private:
  struct TPush {
    enum class TKind { Line, Plain, Banner, ZipProgress, ProcessMessages } Kind;
    std::string Text;
    int64_t Max = 0, Position = 0;
  };
  struct TState {
    std::deque<TPush> Pushes;
    bool Ended = false, Succeeded = false;
    std::thread Thread;
  };
  class TRecordingCallback;
  class TRecordingAction;

  void keep(size_t AStep, TPush APush);
  bool sendNext(std::unique_lock<std::mutex> &ALock, TState &AState, TDSServer_CustomAction &AAction);
  static void send(const TPush &APush, TDSServer_CustomAction &AAction);

  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::unique_ptr<TState>> FSteps;
  std::deque<TPush> FProgress; // archive progress of any step, sent as it comes
};

} // namespace vesk::service
