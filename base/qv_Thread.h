#pragma once
// Tqv_Thread: base of the product's worker threads.
//
// Every instance is entered, with its name and creation time, in one process-wide locked list for
// as long as it exists. The operating-system thread is a std::thread that runs Execute once; it is
// started by Start, or right after construction by NewThread unless created suspended (a C++
// constructor cannot start it: the derived part would not exist yet).
//
// Ownership: the creator owns the object and frees it through TThreadPtr (or Free), which asks the
// thread to terminate and joins it before anything is destroyed; no thread deletes itself. An
// exception that escapes Execute is kept in FatalException, never lost in a crash.
//
// Threads: Create, Start, Free and the destructor run on the owner's thread; Terminate, Terminated,
// Finished and the list may be used from any thread.

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace vesk::base {

class Tqv_Thread {
public:
  // Requires: className is the class name of the most derived class ("TTriggerThread"); the default
  // name is that without its first character, at most 2000 characters.
  explicit Tqv_Thread(bool CreateSuspended, std::string_view className = "Tqv_Thread");
  // Terminates and joins the thread when Free did not. A derived class whose Execute uses its own
  // members must be freed through Free / TThreadPtr, or call TerminateAndWait in its destructor.
  virtual ~Tqv_Thread();
  Tqv_Thread(const Tqv_Thread &) = delete;
  Tqv_Thread &operator=(const Tqv_Thread &) = delete;

  // Runs Execute on a new thread; a second call does nothing.
  void Start();
  // Called by NewThread once the object is complete: starts the thread unless created suspended.
  virtual void AfterConstruction();
  void Terminate() { FTerminated = true; }
  bool Terminated() const { return FTerminated; }
  bool Finished() const { return FFinished; }
  // Joins the thread when it was started; returns at once otherwise. Not from the thread itself.
  void WaitFor();
  void TerminateAndWait();
  // Terminates, joins and deletes the object.
  void Free();

  std::string Name() const;
  void SetName(const std::string &name);
  std::chrono::system_clock::time_point CreationTime() const { return FCreationTime; }
  std::exception_ptr FatalException() const { return FFatalException; }

  // Whether the instance is in the process-wide list, and the list's length.
  static bool InThreadList(const Tqv_Thread *thread);
  static size_t ThreadListCount();

protected:
  virtual void Execute() = 0;

private:
  void Run();

  std::chrono::system_clock::time_point FCreationTime;
  mutable std::mutex FNameLock;
  std::string FName;
  bool FCreateSuspended;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::exception_ptr FFatalException;
  std::thread FThread;
};

struct TThreadFree {
  void operator()(Tqv_Thread *thread) const {
    if (thread != nullptr) thread->Free();
  }
};
template <class T> using TThreadPtr = std::unique_ptr<T, TThreadFree>;

// Creates a thread object and starts it unless it was created suspended.
template <class T, class... A> TThreadPtr<T> NewThread(A &&...args) {
  TThreadPtr<T> thread(new T(std::forward<A>(args)...));
  thread->AfterConstruction();
  return thread;
}

} // namespace vesk::base
