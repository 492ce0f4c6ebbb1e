/*
 * Runs the Execute of a thread object once on a std::thread and keeps a process-wide list of such
 * objects. The constructor enters the object, Start launches Run, and Run stores an escaping
 * exception before it marks the thread finished. Terminate only sets a flag, so Execute has to
 * check Terminated itself or the join in WaitFor keeps blocking.
 */
#include "base/qv_Thread.h"

#include <algorithm>
#include <vector>

namespace vesk::base {

namespace {

// The process-wide list. It does not own the threads; once the process's static objects are being
// destroyed it is gone and late threads skip their removal.
struct ThreadList {
  std::mutex lock;
  std::vector<const Tqv_Thread *> threads;
  ThreadList();
  ~ThreadList();
};

constinit std::atomic<ThreadList *> gThreadList{nullptr};

ThreadList::ThreadList() {
  gThreadList = this;
}
ThreadList::~ThreadList() {
  std::lock_guard guard(lock);
  gThreadList = nullptr;
}

ThreadList &threadList() {
  static ThreadList list;
  return list;
}
// Builds the list during static initialization; an object constructed before that finds a null
// pointer and is not entered.
const bool kListMadeAtStart = (threadList(), true);

constexpr size_t kMaxNameLength = 2000;

} // namespace

Tqv_Thread::Tqv_Thread(bool CreateSuspended, std::string_view className)
    : FCreationTime(std::chrono::system_clock::now()), FCreateSuspended(CreateSuspended) {
  (void)kListMadeAtStart;
  if (ThreadList *list = gThreadList.load()) {
    std::lock_guard guard(list->lock);
    list->threads.push_back(this);
  }
  // The empty case is split off because substr(1) on an empty view throws std::out_of_range.
  std::string_view name = className.empty() ? className : className.substr(1);
  FName = std::string(name.substr(0, kMaxNameLength));
}

Tqv_Thread::~Tqv_Thread() {
  TerminateAndWait();
  if (ThreadList *list = gThreadList.load()) {
    std::lock_guard guard(list->lock);
    std::erase(list->threads, this);
  }
}

void Tqv_Thread::AfterConstruction() {
  if (!FCreateSuspended) Start();
}

void Tqv_Thread::Start() {
  // After a join the thread is no longer joinable, so FFinished is what stops a second run.
  if (FThread.joinable() || FFinished) return;
  FThread = std::thread([this] { Run(); });
}

void Tqv_Thread::Run() {
  try {
    Execute();
  } catch (...) {
    FFatalException = std::current_exception();
  }
  // Set last, so whoever sees Finished as true finds the exception already stored.
  FFinished = true;
}

void Tqv_Thread::WaitFor() {
  // A thread cannot join itself, so a call from within Execute returns at once.
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

void Tqv_Thread::TerminateAndWait() {
  Terminate();
  WaitFor();
}

void Tqv_Thread::Free() {
  TerminateAndWait();
  delete this;
}

std::string Tqv_Thread::Name() const {
  std::lock_guard guard(FNameLock);
  return FName;
}

void Tqv_Thread::SetName(const std::string &name) {
  std::lock_guard guard(FNameLock);
  FName = name;
}

bool Tqv_Thread::InThreadList(const Tqv_Thread *thread) {
  ThreadList *list = gThreadList.load();
  if (list == nullptr) return false;
  std::lock_guard guard(list->lock);
  return std::find(list->threads.begin(), list->threads.end(), thread) != list->threads.end();
}

size_t Tqv_Thread::ThreadListCount() {
  ThreadList *list = gThreadList.load();
  if (list == nullptr) return 0;
  std::lock_guard guard(list->lock);
  return list->threads.size();
}

} // namespace vesk::base
