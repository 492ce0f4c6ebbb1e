#include "platform/Dispatcher.h"

#include <exception>

namespace vesk::platform {

namespace {

// The thread's own dispatcher; closing it at thread end wakes every sender still waiting for it.
struct CurrentHolder {
  std::shared_ptr<TDispatcher> dispatcher;
  ~CurrentHolder() {
    if (dispatcher) dispatcher->Close();
  }
};
thread_local CurrentHolder currentHolder;

std::mutex mainMutex;
std::shared_ptr<TDispatcher> mainDispatcher;

// What a sender waits on. The ticket travels with the posted task: when the task is destroyed
// without having run (dispatcher closed, hook dropped it), the sender learns so at once.
struct SendState {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool ran = false;
  std::exception_ptr error;

  void finish(bool hasRun, std::exception_ptr e) {
    std::lock_guard lock(mutex);
    finished = true;
    ran = hasRun;
    error = std::move(e);
    done.notify_all();
  }
};

struct SendTicket {
  std::shared_ptr<SendState> state;
  const TDispatcher::TTask *task; // the sender's; valid until the state is finished
  bool ran = false;
  ~SendTicket() {
    if (!ran) state->finish(false, nullptr);
  }
  void run() {
    ran = true;
    std::exception_ptr error;
    try {
      (*task)();
    } catch (...) {
      error = std::current_exception();
    }
    state->finish(true, error);
  }
};

} // namespace

TDispatcher::TDispatcher() : owner_(std::this_thread::get_id()) {}

TDispatcher::TDispatcher(THook hook) : hook_(std::move(hook)), owner_(std::this_thread::get_id()) {}

TDispatcher::~TDispatcher() = default;

std::shared_ptr<TDispatcher> TDispatcher::Current() {
  if (!currentHolder.dispatcher) currentHolder.dispatcher = std::make_shared<TDispatcher>();
  return currentHolder.dispatcher;
}

std::shared_ptr<TDispatcher> TDispatcher::Main() {
  std::lock_guard lock(mainMutex);
  return mainDispatcher;
}

void TDispatcher::SetMain(std::shared_ptr<TDispatcher> dispatcher) {
  std::lock_guard lock(mainMutex);
  mainDispatcher = std::move(dispatcher);
}

std::shared_ptr<TDispatcher> TDispatcher::MainOrCurrent() {
  if (auto main = Main()) return main;
  return Current();
}

std::shared_ptr<TDispatcher> TDispatcher::Pumped() {
  if (auto main = Main(); main && main->IsOwnerThread()) return main;
  return Current();
}

void TDispatcher::Post(TTask task) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return; // the task dies outside the lock (below), which may wake its sender
    if (!hook_.Post) {
      queue_.push_back(std::move(task));
      signal_.notify_all();
      return;
    }
    woken_ = true; // the owner's wait returns so that it pumps the hooked loop
    signal_.notify_all();
  }
  if (task) hook_.Post(std::move(task));
}

void TDispatcher::Send(const TTask &task) {
  if (IsOwnerThread()) {
    task();
    return;
  }
  auto state = std::make_shared<SendState>();
  {
    auto ticket = std::make_shared<SendTicket>();
    ticket->state = state;
    ticket->task = &task;
    Post([ticket] { ticket->run(); });
  }
  std::unique_lock lock(state->mutex);
  state->done.wait(lock, [&] { return state->finished; });
  if (!state->ran) throw EDispatcherClosed("The task was dropped before it ran");
  if (state->error) std::rethrow_exception(state->error);
}

size_t TDispatcher::ProcessMessages() {
  size_t count = 0;
  for (;;) {
    TTask task;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) break;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    ++count;
    task();
  }
  if (hook_.ProcessEvents) hook_.ProcessEvents();
  return count;
}

bool TDispatcher::WaitForMessages(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  signal_.wait_for(lock, timeout, [&] { return !queue_.empty() || woken_ || closed_; });
  woken_ = false;
  return !queue_.empty();
}

void TDispatcher::Wake() {
  std::lock_guard lock(mutex_);
  woken_ = true;
  signal_.notify_all();
}

void TDispatcher::Close() {
  std::deque<TTask> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(queue_);
    signal_.notify_all();
  }
  // Destroyed here, outside the lock: their senders are woken by the tickets.
}

bool TDispatcher::Closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

} // namespace vesk::platform
