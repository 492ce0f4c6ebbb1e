/*
 * Checks components and threads from the outside: unique names, ownership, create and destroy
 * hooks, and the process-wide list of threads. Small helper classes make hidden steps visible by
 * writing to a log of the test, counting loops or throwing from Execute. List counts are compared
 * with a value taken at the start of the test, and the threads are joined or destroyed before the
 * last count is read.
 */
#include "base/Prj_Debug.h"
#include "base/qv_Classes.h"
#include "base/qv_Thread.h"

#include <gtest/gtest.h>

#include <condition_variable>

using namespace vesk::base;

namespace {

class TMessageObject : public Tqv_Component {
public:
  TMessageObject(TComponent *owner, std::vector<std::string> *log = nullptr)
      : Tqv_Component(owner), log_(log) {}
  std::string ClassName() const override { return "TMessageObject"; }
  // A virtual call from a base constructor would not reach this override, so the log line shows
  // that the hook runs on the finished object.
  void DoCreate() override {
    if (log_) log_->push_back("create " + ClassName());
  }
  void DoDestroy() override {
    if (log_) log_->push_back("destroy " + Name());
  }

private:
  std::vector<std::string> *log_;
};

class QueueItem : public Tqv_Component {
public:
  using Tqv_Component::Tqv_Component;
  std::string ClassName() const override { return "QueueItem"; }
};

class TTriggerThread : public Tqv_Thread {
public:
  explicit TTriggerThread(bool suspended, bool rename = false) : Tqv_Thread(suspended, "TTriggerThread") {
    if (rename) SetName("CollapseTrigger(TTriggerThread)");
  }
  // Atomic because the test thread may read it while Execute counts.
  std::atomic<int> loops{0};

protected:
  void Execute() override {
    // Ends only through Terminate, so a join without it would hang.
    while (!Terminated()) {
      ++loops;
      std::this_thread::yield();
    }
  }
};

class TFailingThread : public Tqv_Thread {
public:
  TFailingThread() : Tqv_Thread(false, "TFailingThread") {}

protected:
  void Execute() override { throw std::runtime_error("boom"); }
};

} // namespace

TEST(Components, UpdateCounterNeverBelowZero) {
  TComponentPtr<Tqv_Component> c(NewComponent<Tqv_Component>(nullptr));
  c->EndUpdate();
  EXPECT_EQ(c->UpdateCount(), 0);
  c->BeginUpdate();
  c->BeginUpdate();
  c->EndUpdate();
  EXPECT_EQ(c->UpdateCount(), 1);
}

TEST(Components, UniqueNamesAndOwnership) {
  std::vector<std::string> log;
  {
    TComponentPtr<Tqv_Component> owner(NewComponent<Tqv_Component>(nullptr));
    auto *first = NewComponent<TMessageObject>(owner.get(), &log);
    EXPECT_EQ(Tqv_CustomComponent::GetUniqueName(*first), "MessageObject1");
    first->SetName("messageobject1");
    // Leaves 2 free between 1 and 3, the gap the third object must get; 1 counts as taken although
    // that name is in lower case.
    NewComponent<TMessageObject>(owner.get(), &log)->SetName("MessageObject3");
    auto *third = NewComponent<TMessageObject>(owner.get(), &log);
    EXPECT_EQ(Tqv_CustomComponent::GetUniqueName(*third), "MessageObject2");
    third->SetName("MessageObject2");
    auto *plain = NewComponent<QueueItem>(owner.get());
    EXPECT_EQ(Tqv_CustomComponent::GetUniqueName(*plain), "QueueItem1");
    EXPECT_EQ(owner->FindComponent("MESSAGEOBJECT3")->Name(), "MessageObject3");
    third->Free();
    EXPECT_EQ(owner->ComponentCount(), 3);
    EXPECT_EQ(owner->FindComponent("MessageObject2"), nullptr);
  }
  // The freed object comes first, then the owner destroys the rest in reverse order of creation, 3
  // before 1. The QueueItem writes nothing.
  EXPECT_EQ(log, (std::vector<std::string>{"create TMessageObject", "create TMessageObject",
                                           "create TMessageObject", "destroy MessageObject2",
                                           "destroy MessageObject3", "destroy messageobject1"}));
}

TEST(Threads, NamesAndTheProcessList) {
  const size_t before = Tqv_Thread::ThreadListCount();
  auto suspended = NewThread<TTriggerThread>(true);
  EXPECT_EQ(suspended->Name(), "TriggerThread");
  EXPECT_TRUE(Tqv_Thread::InThreadList(suspended.get()));
  EXPECT_EQ(suspended->loops, 0);
  auto renamed = NewThread<TTriggerThread>(false, true);
  EXPECT_EQ(renamed->Name(), "CollapseTrigger(TTriggerThread)");
  EXPECT_LE(renamed->CreationTime(), std::chrono::system_clock::now());
  EXPECT_EQ(Tqv_Thread::ThreadListCount(), before + 2);
  // Kept as an address to look up, since the object is gone after the reset.
  const Tqv_Thread *gone = renamed.get();
  renamed.reset(); // terminates and joins the running thread
  EXPECT_FALSE(Tqv_Thread::InThreadList(gone));
  suspended->Start();
  // May arrive before the first pass of Execute, so only Finished is checked, not the loop count.
  suspended->Terminate();
  suspended->WaitFor();
  EXPECT_TRUE(suspended->Finished());
  suspended.reset();
  EXPECT_EQ(Tqv_Thread::ThreadListCount(), before);
}

TEST(Threads, ExceptionOfExecuteIsKept) {
  auto thread = NewThread<TFailingThread>();
  thread->WaitFor();
  // Has to stop the test on failure, since rethrowing an empty exception pointer is undefined.
  ASSERT_TRUE(thread->FatalException());
  EXPECT_THROW(std::rethrow_exception(thread->FatalException()), std::runtime_error);
}

TEST(Threads, ManyThreadsRegisterConcurrently) {
  const size_t before = Tqv_Thread::ThreadListCount();
  std::vector<std::thread> creators;
  for (int i = 0; i < 8; ++i)
    creators.emplace_back([] {
      // Together 8 * 20 = 160 threads enter and leave the list, from eight creators at once.
      for (int k = 0; k < 20; ++k)
        NewThread<TTriggerThread>(false).reset();
    });
  for (auto &t : creators)
    t.join();
  EXPECT_EQ(Tqv_Thread::ThreadListCount(), before);
}

TEST(DebugTraceHook, AlwaysTrue) {
  EXPECT_TRUE(DebugTrace(""));
  EXPECT_TRUE(DebugTrace("RestoreAction.ExecAction --> Service Start"));
}
