// The dispatcher: tasks handed over from other threads run on the owner when it pumps, results and
// exceptions travel back, and no sender is left waiting when its task can never run.

#include "platform/Dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace vesk::platform;
using namespace std::chrono_literals;

namespace {

// Pumps the dispatcher on the calling thread until done becomes true.
void pumpUntil(TDispatcher &d, const std::atomic<bool> &done) {
  while (!done) {
    d.ProcessMessages();
    d.WaitForMessages(10ms);
  }
  d.ProcessMessages();
}

} // namespace

TEST(Dispatcher, SendRunsOnTheOwnerWhenItPumpsAndCarriesTheExceptionBack) {
  auto d = TDispatcher::Current();
  const auto owner = std::this_thread::get_id();
  std::atomic<bool> done{false};
  std::thread::id ranOn;
  std::string caught;
  std::thread sender([&] {
    d->Send([&] { ranOn = std::this_thread::get_id(); });
    try {
      d->Send([] { throw std::runtime_error("handler failed"); });
    } catch (const std::runtime_error &e) {
      caught = e.what();
    }
    done = true;
  });
  pumpUntil(*d, done);
  sender.join();
  EXPECT_EQ(ranOn, owner);
  EXPECT_EQ(caught, "handler failed");
}

TEST(Dispatcher, SendOnTheOwnerThreadRunsAtOnce) {
  auto d = TDispatcher::Current();
  bool ran = false;
  d->Send([&] { ran = true; }); // would wait forever if it were queued
  EXPECT_TRUE(ran);
  EXPECT_EQ(d->ProcessMessages(), 0u);
}

TEST(Dispatcher, EveryThreadHasItsOwnQueueAndMainOrCurrentFollowsSetMain) {
  auto mine = TDispatcher::Current();
  EXPECT_EQ(TDispatcher::Current(), mine);
  std::shared_ptr<TDispatcher> other;
  std::thread([&] { other = TDispatcher::Current(); }).join();
  EXPECT_NE(other, mine);
  EXPECT_TRUE(other->Closed()) << "a thread's queue closes with the thread";

  EXPECT_EQ(TDispatcher::MainOrCurrent(), mine);
  auto main = std::make_shared<TDispatcher>();
  TDispatcher::SetMain(main);
  EXPECT_EQ(TDispatcher::MainOrCurrent(), main);
  // The pumped one: Main on its owner thread, any other thread its own.
  EXPECT_EQ(TDispatcher::Pumped(), main);
  std::shared_ptr<TDispatcher> pumpedElsewhere, currentElsewhere;
  std::thread([&] {
    pumpedElsewhere = TDispatcher::Pumped();
    currentElsewhere = TDispatcher::Current();
  }).join();
  EXPECT_EQ(pumpedElsewhere, currentElsewhere);
  TDispatcher::SetMain(nullptr);
  EXPECT_EQ(TDispatcher::MainOrCurrent(), mine);
  EXPECT_EQ(TDispatcher::Pumped(), mine);
}

TEST(Dispatcher, ASenderIsNeverLeftWaitingForATaskThatCannotRun) {
  struct Case {
    const char *name;
    std::function<void(std::shared_ptr<TDispatcher> &)> end; // ends the owner's willingness to run tasks
  };
  std::vector<Case> cases = {
      {"closed while the task waits", [](auto &d) { d->Close(); }},
      {"owner thread ends", [](auto &d) { d.reset(); }},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<std::shared_ptr<TDispatcher>> made;
    std::promise<void> release;
    std::thread owner([&] {
      made.set_value(TDispatcher::Current());
      release.get_future().wait();
    });
    auto d = made.get_future().get();
    auto result = std::async(std::launch::async, [d] {
      try {
        d->Send([] {});
        return std::string("ran");
      } catch (const EDispatcherClosed &) {
        return std::string("closed");
      }
    });
    while (d->WaitForMessages(0ms) == false)
      std::this_thread::yield(); // the task is queued
    c.end(d);
    release.set_value();
    owner.join();
    EXPECT_EQ(result.get(), "closed");
  }
  auto closed = std::make_shared<TDispatcher>();
  closed->Close();
  bool refused = false;
  std::thread([&] {
    try {
      closed->Send([] {});
    } catch (const EDispatcherClosed &) {
      refused = true;
    }
  }).join();
  EXPECT_TRUE(refused) << "a closed dispatcher takes no task";
}

TEST(Dispatcher, AHookedDispatcherHandsItsTasksToTheLoopAndPumpsIt) {
  std::vector<TDispatcher::TTask> loop; // a GUI loop's pending events, run by its own thread
  std::mutex loopLock;
  int pumped = 0;
  TDispatcher::THook hook;
  hook.Post = [&](TDispatcher::TTask t) {
    std::lock_guard l(loopLock);
    loop.push_back(std::move(t));
  };
  hook.ProcessEvents = [&] {
    ++pumped;
    std::vector<TDispatcher::TTask> due;
    {
      std::lock_guard l(loopLock);
      due.swap(loop);
    }
    for (auto &t : due)
      t();
  };
  auto d = std::make_shared<TDispatcher>(hook);
  std::atomic<bool> done{false};
  int value = 0;
  std::thread sender([&] {
    d->Send([&] { value = 42; });
    done = true;
  });
  pumpUntil(*d, done);
  sender.join();
  EXPECT_EQ(value, 42);
  EXPECT_GT(pumped, 0);

  // A loop that drops its events (it is shutting down) releases the sender.
  hook.Post = [](TDispatcher::TTask) {};
  auto dropping = std::make_shared<TDispatcher>(hook);
  auto result = std::async(std::launch::async, [&] {
    try {
      dropping->Send([] {});
      return false;
    } catch (const EDispatcherClosed &) {
      return true;
    }
  });
  EXPECT_TRUE(result.get());
}

TEST(Dispatcher, ATaskMayPumpAgainAndWakeEndsAWait) {
  auto d = TDispatcher::Current();
  std::vector<int> order;
  d->Post([&] {
    order.push_back(1);
    d->Post([&] { order.push_back(3); });
    d->ProcessMessages(); // nested pump runs the task posted meanwhile
    order.push_back(2);
  });
  EXPECT_EQ(d->ProcessMessages(), 1u);
  EXPECT_EQ(order, (std::vector<int>{1, 3, 2}));

  std::thread waker([&] { d->Wake(); });
  EXPECT_FALSE(d->WaitForMessages(std::chrono::hours(1))) << "woken, nothing queued";
  waker.join();
  d->Post([] {});
  EXPECT_TRUE(d->WaitForMessages(0ms));
  d->ProcessMessages();
}
