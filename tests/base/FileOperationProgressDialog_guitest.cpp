// The progress window as the system dialog of batches without fofSilent.
#include "base/ui/qv_FileOperationProgressDialog.h"
#include "tests/support/GuiTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace fs = std::filesystem;
using namespace vesk::base;

namespace {

// Gives null when no progress window is visible. It walks widgets, so it belongs on the GUI
// thread.
Tqv_FileOperationProgressWindow *shownWindow() {
  for (QWidget *w : QApplication::topLevelWidgets())
    if (auto *p = qobject_cast<Tqv_FileOperationProgressWindow *>(w); p && p->isVisible()) return p;
  return nullptr;
}

// The dialog factory is shared by the whole process, so the destructor takes it out again for
// later tests. The file of 48 MiB needs more than one block, which GatedPort relies on.
struct ProgressDialog : ::testing::Test {
  vesk::test::TempDir tmp{"vesk-fileops-gui"};
  Tqv_FileOperation fop;
  ProgressDialog() {
    InstallFileOperationProgressDialog();
    fop.Options = Tqv_FileOperationOptions::FromSetValue(591);
    fop.Options.Exclude(fofSilent);
    vesk::test::writeFile(tmp / "big.gbk", std::string(48 << 20, 'g'));
    fop.Operations().AddCopyOperation((tmp / "big.gbk").string(), (tmp / "dst/").string());
  }
  ~ProgressDialog() override { SetNativeProgressDialogFactory(nullptr); }
};

// A port that holds the second block until released, so the test acts while the batch runs.
struct GatedPort : Tqv_FileOperationPort {
  // The copying thread sets reached, the test sets release. gate is made from release, so release
  // must stay declared before it.
  std::promise<void> reached, release;
  std::shared_future<void> gate = release.get_future().share();
  int blocks = 0;
  int64_t CopyBlock(int in, int out, int64_t offset, size_t count) override {
    // True for one call only, since setting a promise twice throws. The first block is already
    // copied by then, so there is progress to look at.
    if (++blocks == 2) {
      reached.set_value();
      gate.wait();
    }
    return Tqv_FileOperationPort::CopyBlock(in, out, offset, count);
  }
};

} // namespace

TEST_F(ProgressDialog, CancelButtonStopsABatchOnTheGuiThread) {
  bool sawWindow = false;
  // Runs whenever the batch lets the window handle its events, until the copy of the item shows.
  std::function<void()> clickWhenCopying = [&] {
    auto *w = shownWindow();
    // A visible window is not enough: until the label names the file, the function queues itself
    // again.
    if (w && w->ItemLabel()->text() == QStringLiteral("big.gbk")) {
      sawWindow = true;
      w->CancelButton()->click();
    } else {
      QTimer::singleShot(0, clickWhenCopying);
    }
  };
  // Execute blocks this thread until the batch ends, so the click has to be queued beforehand.
  QTimer::singleShot(0, clickWhenCopying);
  EXPECT_FALSE(fop.Execute());
  EXPECT_TRUE(sawWindow);
  EXPECT_TRUE(fop.Aborted());
  EXPECT_FALSE(fs::exists(tmp / "dst/big.gbk"));
  // No event loop runs here that would carry out a deferred deletion, so it is forced before the
  // check.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(shownWindow(), nullptr) << "the window goes with the batch";
}

TEST_F(ProgressDialog, ShowsProgressOfAWorkerThreadAndCancelsIt) {
  auto port = std::make_shared<GatedPort>();
  fop.SetPort(port);
  auto reached = port->reached.get_future();
  std::future<bool> result = std::async(std::launch::async, [this] { return fop.Execute(); });
  // The window lives on the GUI thread, so this thread must keep handling events while the worker
  // runs.
  while (reached.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
    QCoreApplication::processEvents();
  QCoreApplication::processEvents(); // the queued updates of the first block
  Tqv_FileOperationProgressWindow *w = shownWindow();
  ASSERT_NE(w, nullptr);
  // One block has been counted and the second is held, so the bar stands strictly between empty
  // and full.
  EXPECT_GT(w->ProgressBar()->value(), 0);
  EXPECT_LT(w->ProgressBar()->value(), 1000);
  // The click comes before the release, so the held copy cannot run to its end before the request
  // is there.
  w->CancelButton()->click();
  port->release.set_value();
  while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
    QCoreApplication::processEvents();
  EXPECT_FALSE(result.get());
  EXPECT_TRUE(fop.Aborted());
  EXPECT_FALSE(fs::exists(tmp / "dst/big.gbk"));
}

TEST_F(ProgressDialog, SilentBatchesShowNoWindow) {
  fop.Options.Include(fofSilent);
  // Starts as true, so the test also fails if the handler is never called.
  bool sawWindow = true;
  fop.OnProgress = [&](Tqv_FileOperation *, int32_t, int32_t, const Iqv_FileOperationProgressInfoPtr &) {
    QCoreApplication::processEvents();
    sawWindow = shownWindow() != nullptr;
  };
  EXPECT_TRUE(fop.Execute());
  EXPECT_FALSE(sawWindow);
}

int main(int argc, char **argv) {
  return vesk::test::runGuiTests(argc, argv);
}
