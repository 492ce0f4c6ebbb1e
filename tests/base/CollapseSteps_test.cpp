// The collapse animation's arithmetic (steps by distance, the eased heights, the progress) and its
// thread's passes through the main dispatcher, without a display.
#include "base/ui/CollapsePanel.h"

#include <gtest/gtest.h>

#include "platform/Dispatcher.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace vesk::base;

TEST(CollapseSteps, StepCountTable) {
  struct Case {
    int expandSteps, distance, steps;
  } cases[] = {
      {-1, 150, 10}, {-1, -150, 10}, {-1, 0, 5},  {-1, 300, 15}, {-1, 1000, 15},
      {-1, 299, 15}, {-1, 10, 5},    {-1, 30, 6}, {-1, 90, 8},   {-7, 150, 10},
      {0, 500, 0},   {12, 500, 12},  {50, 1, 50}, {80, 150, 50}, {200, 0, 50},
  };
  for (const auto &c : cases)
    EXPECT_EQ(CollapseStepCount(c.expandSteps, c.distance), c.steps)
        << "ExpandSteps " << c.expandSteps << ", distance " << c.distance;
}

TEST(CollapseSteps, HeightsEaseTowardsTheTargetAndStopThere) {
  // 0 -> 100 in 10 steps: 100 x sqrt(sin(i/10 x pi/2)), rounded half to even.
  std::vector<int> up;
  for (int i = 0; i <= 10; ++i)
    up.push_back(CollapseStepHeight(0, 100, i, 10));
  EXPECT_EQ(up, (std::vector<int>{0, 40, 56, 67, 77, 84, 90, 94, 98, 99, 100}));
  // Collapsing 120 -> 20 moves down the same curve.
  EXPECT_EQ(CollapseStepHeight(120, 20, 1, 10), 80);
  EXPECT_EQ(CollapseStepHeight(120, 20, 10, 10), 20);
  EXPECT_EQ(CollapseStepHeight(120, 20, 12, 10), 20) << "never beyond the target";
  EXPECT_EQ(CollapseStepHeight(0, 100, 3, 0), 100) << "no steps: the target at once";
  for (int i = 0; i <= 10; ++i) {
    EXPECT_LE(CollapseStepHeight(20, 300, i, 10), 300);
    EXPECT_GE(CollapseStepHeight(300, 20, i, 10), 20);
  }
}

TEST(CollapseSteps, Progress) {
  EXPECT_DOUBLE_EQ(CollapseStepProgress(false, 0, 10), 0);
  EXPECT_DOUBLE_EQ(CollapseStepProgress(false, 10, 10), 1);
  EXPECT_NEAR(CollapseStepProgress(false, 5, 10), std::sin(M_PI / 4), 1e-12);
  EXPECT_DOUBLE_EQ(CollapseStepProgress(true, 0, 10), 1);
  EXPECT_NEAR(CollapseStepProgress(true, 10, 10), 0, 1e-12);
  EXPECT_NEAR(CollapseStepProgress(true, 2, 10), std::sin(0.8 * M_PI / 2), 1e-12);
}

namespace {

// A main dispatcher whose tasks wait until the test runs them.
struct HeldDispatcher {
  std::mutex lock;
  std::vector<vesk::platform::TDispatcher::TTask> held;
  std::shared_ptr<vesk::platform::TDispatcher> dispatcher;
  HeldDispatcher() {
    dispatcher = std::make_shared<vesk::platform::TDispatcher>(
        vesk::platform::TDispatcher::THook{[this](vesk::platform::TDispatcher::TTask task) {
                                             std::lock_guard guard(lock);
                                             held.push_back(std::move(task));
                                           },
                                           [] {}});
    vesk::platform::TDispatcher::SetMain(dispatcher);
  }
  ~HeldDispatcher() { vesk::platform::TDispatcher::SetMain(nullptr); }
  size_t count() {
    std::lock_guard guard(lock);
    return held.size();
  }
  // Runs the held tasks on this thread (the "GUI thread").
  void runAll() {
    std::vector<vesk::platform::TDispatcher::TTask> tasks;
    {
      std::lock_guard guard(lock);
      tasks.swap(held);
    }
    for (auto &task : tasks)
      task();
  }
};

bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

} // namespace

TEST(CollapseTrigger, PassesRunWhereTheMainDispatcherRunsThem) {
  HeldDispatcher gui;
  auto thread = NewThread<TTriggerThread>();
  EXPECT_EQ(thread->Name(), "CollapseTrigger(TTriggerThread)");
  ASSERT_TRUE(waitFor(
      [&] {
        gui.runAll();
        return thread->PassCount() >= 3;
      },
      std::chrono::seconds(10)));
  thread.reset();
  gui.runAll(); // a pass handed over at the end is dropped
}

TEST(CollapseTrigger, TheEndDropsAPassStillWaitingForTheGuiThread) {
  HeldDispatcher gui;
  auto thread = NewThread<TTriggerThread>();
  ASSERT_TRUE(waitFor([&] { return gui.count() > 0; }, std::chrono::seconds(10)));
  const auto start = std::chrono::steady_clock::now();
  thread.reset(); // the GUI thread never ran the pass: the end must not wait for it
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  gui.runAll(); // the dropped pass does nothing (ASan watches the freed thread object)
}
