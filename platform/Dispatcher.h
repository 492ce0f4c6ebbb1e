#pragma once
// TDispatcher: a queue of tasks that one thread, its owner, runs when it pumps. It stands in for the
// window messages of a main thread: work that must run on "the main thread" is handed to a
// dispatcher, and runs when that thread processes its messages.
//
// Every thread has a dispatcher of its own (Current), made on first use and closed when the thread
// ends. A program with a GUI installs a main dispatcher (SetMain) made with a hook that hands the
// tasks to its GUI loop; without one, MainOrCurrent is the calling thread's own queue, so in a
// headless program the waiting caller pumps its own queue.
//
// Threads: Post, Send, Wake and Close may be called from any thread; ProcessMessages and
// WaitForMessages belong to the owner thread. Send raises the task's own exception in the sender,
// and EDispatcherClosed when the task was dropped unrun (dispatcher closed, hook dropped it).
// ProcessMessages lets an exception of a posted task through to the pumping thread.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vesk::platform {

class EDispatcherClosed : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TDispatcher {
public:
  using TTask = std::function<void()>;

  // Routes the tasks of a dispatcher to another loop (a GUI thread's event loop). Post hands a task
  // over (from any thread; the loop runs it later on its thread); ProcessEvents runs what the loop
  // has pending and is called by ProcessMessages on the owner thread. Destroying a task unrun
  // counts as dropping it.
  struct THook {
    std::function<void(TTask)> Post;
    std::function<void()> ProcessEvents;
  };

  // The owner is the constructing thread.
  TDispatcher();
  explicit TDispatcher(THook hook);
  ~TDispatcher();
  TDispatcher(const TDispatcher &) = delete;
  TDispatcher &operator=(const TDispatcher &) = delete;

  // The calling thread's own dispatcher.
  static std::shared_ptr<TDispatcher> Current();
  // The installed main dispatcher, or null. SetMain(nullptr) removes it.
  static std::shared_ptr<TDispatcher> Main();
  static void SetMain(std::shared_ptr<TDispatcher> dispatcher);
  // Where work for "the main thread" goes: Main() when installed, else Current().
  static std::shared_ptr<TDispatcher> MainOrCurrent();
  // The dispatcher that the calling thread pumps: Main() on its owner thread, else Current().
  static std::shared_ptr<TDispatcher> Pumped();

  // Queues a task (or hands it to the hook). A closed dispatcher drops it.
  void Post(TTask task);
  // Runs the task on the owner thread and waits for it; on the owner thread itself it runs at once.
  void Send(const TTask &task);
  // Owner thread: runs the tasks that are pending now (one at a time, so that a task may pump
  // again), then the hook's ProcessEvents. Returns the number of queued tasks run.
  size_t ProcessMessages();
  // Owner thread: blocks until a task waits, Wake is called, or the timeout passes. True when a
  // task waits.
  bool WaitForMessages(std::chrono::milliseconds timeout);
  // Ends one WaitForMessages early (or the next one, when none is waiting).
  void Wake();
  // Refuses further tasks and drops the pending ones. Senders waiting for them get EDispatcherClosed.
  void Close();

  bool Closed() const;
  bool IsOwnerThread() const { return std::this_thread::get_id() == owner_; }
  std::thread::id OwnerThread() const { return owner_; }

private:
  THook hook_;
  std::thread::id owner_;
  mutable std::mutex mutex_;
  std::condition_variable signal_;
  std::deque<TTask> queue_;
  bool woken_ = false;
  bool closed_ = false;
};

} // namespace vesk::platform
