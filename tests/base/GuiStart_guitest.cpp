// The GUI start (run as a child program) and the Qt main dispatcher.
#include "base/ui/GuiStart.h"
#include "base/ui/QtMainDispatcher.h"
#include "platform/Dispatcher.h"
#include "tests/support/GuiTestSupport.h"

#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace vesk::base;
using vesk::platform::EDispatcherClosed;
using vesk::platform::TDispatcher;

namespace {

// Checks the GUI start from outside and the main dispatcher from inside. The GuiStart tests run a
// child program with a mode word and compare its exit code and output. The QtMainDispatcher tests
// work in this process: worker threads send tasks while the test body, on the GUI thread, pumps
// events so that the tasks can run. They share the installed main dispatcher, so a test that
// removes it must install one again before it ends.
const QString kChild = QStringLiteral(VESK_GUI_START_CHILD);

// Runs the GUI thread's event loop until the future is ready (or 20 s have passed).
template <class T> void pumpUntil(std::future<T> &future) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls with a zero wait because a blocking wait would stop the GUI thread, which has to run the
  // task that makes the future ready. After a time-out the function returns without a sign, so the
  // caller must look at the future.
  while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

TEST(GuiStart, WithoutDisplayItSaysSoAndEndsWith2) {
  const auto result = vesk::test::runProgram(kChild, {"window"}, vesk::test::withoutDisplay());
  EXPECT_EQ(result.exitCode, 2) << result.err.toStdString();
  EXPECT_EQ(result.err.trimmed().toStdString(), kNoDisplayMessage);
  EXPECT_FALSE(result.out.contains("window function ran"));
}

TEST(GuiStart, WithADisplayItRunsTheWindowWithTheMainDispatcher) {
  for (const char *platform : {"offscreen", "minimal"}) {
    auto changes = vesk::test::withoutDisplay();
    // The changes are those of the test without a display plus this one variable, so the platform
    // choice alone turns exit code 2 into 0.
    changes["QT_QPA_PLATFORM"] = QString::fromLatin1(platform);
    const auto result = vesk::test::runProgram(kChild, {"window"}, changes);
    EXPECT_EQ(result.exitCode, 0) << platform << ": " << result.err.toStdString();
    EXPECT_EQ(result.out.toStdString(), "window function ran\ntask ran on the GUI thread\n") << platform;
  }
}

TEST(GuiStart, AnExceptionOfAClickHandlerShowsTheErrorBoxAndTheProgramGoesOn) {
  const auto result = vesk::test::runProgram(kChild, {"click-throw"}, {{"QT_QPA_PLATFORM", "offscreen"}});
  EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
  EXPECT_EQ(
      result.out.toStdString(),
      "error box: VESK Test | Die Datei \"x.fdb\" ist nicht vorhanden | critical\nafter the error box\n");
  EXPECT_TRUE(QFile::exists(vesk::test::artefactFolder("foundations") + "/error-box.png"));
}

TEST(GuiStart, AnExceptionOnAWorkersEventLoopShowsTheErrorBoxOnTheGuiThread) {
  const auto result = vesk::test::runProgram(kChild, {"worker-throw"}, {{"QT_QPA_PLATFORM", "offscreen"}});
  EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
  EXPECT_EQ(result.out.toStdString(), "error box: Fehler im Arbeitsthread | on the GUI thread\n");
}

TEST(QtMainDispatcher, AWorkersSendRunsOnTheGuiThread) {
  auto main = TDispatcher::Main();
  ASSERT_NE(main, nullptr) << "the GUI start installs it";
  EXPECT_TRUE(main->IsOwnerThread());
  const auto gui = std::this_thread::get_id();
  std::promise<std::thread::id> ranOn;
  auto future = ranOn.get_future();
  // The lambdas capture locals by reference; that holds because the worker is joined before the
  // test ends.
  std::thread worker(
      [&] { TDispatcher::MainOrCurrent()->Send([&] { ranOn.set_value(std::this_thread::get_id()); }); });
  // Must come before the join: the worker waits in Send for the GUI thread, and a GUI thread
  // blocked in join would never run the task.
  pumpUntil(future);
  worker.join();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(future.get(), gui);

  // A task's exception reaches its sender; the dispatcher goes on.
  auto failed = std::async(std::launch::async, [] {
    try {
      // The throw happens on the GUI thread and the catch on the worker, so Send has to carry the
      // exception across.
      TDispatcher::Main()->Send([] { throw std::runtime_error("task failed"); });
      return std::string("no exception");
    } catch (const std::runtime_error &e) {
      return std::string(e.what());
    }
  });
  pumpUntil(failed);
  EXPECT_EQ(failed.get(), "task failed");
}

namespace {
// Sends an empty task from another thread: "ran", or "closed" for EDispatcherClosed.
std::future<std::string> sendFromWorker(std::shared_ptr<TDispatcher> dispatcher) {
  // The copied shared_ptr keeps the dispatcher alive after it is uninstalled. launch::async forces
  // a separate thread; a deferred call would run inside get() on the GUI thread.
  return std::async(std::launch::async, [dispatcher] {
    try {
      dispatcher->Send([] {});
      return std::string("ran");
    } catch (const EDispatcherClosed &) {
      return std::string("closed");
    }
  });
}
} // namespace

TEST(QtMainDispatcher, ASendPendingAtTheCloseOrAfterTheQuitRaisesAndNeverHangs) {
  // The GUI thread does not pump while the worker waits; the close drops the task.
  auto pending = sendFromWorker(TDispatcher::Main());
  // Gives the worker time to get into Send. If it comes later it meets a closed dispatcher, for
  // which "closed" is expected as well.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  UninstallQtMainDispatcher();
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the sender hangs";
  EXPECT_EQ(pending.get(), "closed");
  EXPECT_EQ(TDispatcher::Main(), nullptr);

  auto dispatcher = InstallQtMainDispatcher();
  // The quit is queued so that it runs inside exec(); a quit before the loop starts would have no
  // effect.
  QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
  QCoreApplication::exec(); // the quit emits aboutToQuit
  EXPECT_TRUE(dispatcher->Closed());
  // Unlike after the uninstall, Main() must still return the closed dispatcher here, as the worker
  // calls Send on it.
  auto late = sendFromWorker(TDispatcher::Main());
  ASSERT_EQ(late.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "a late Send hangs";
  EXPECT_EQ(late.get(), "closed");

  InstallQtMainDispatcher(); // for the tests after this one
}

int main(int argc, char **argv) {
  return vesk::test::runGuiTests(argc, argv);
}
