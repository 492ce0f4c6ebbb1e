// The progress chart's painters: the registry, painter creation and the Ctrl double click, and the
// taskbar painter over a recording taskbar backend.
#include "base/ui/qv_ProgressChart.Painters.Custom.h"
#include "base/ui/qv_ProgressChart.Painters.Default.h"
#include "base/ui/qv_ProgressChart.Painters.TaskBar.h"
#include "base/ui/qv_ProgressChart.h"
#include "base/ui/qv_Taskbar.h"
#include "platform/Dispatcher.h"
#include "tests/support/GuiTestSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace vesk::base;

// Painter classes of the tests (outside any namespace, so that their class names are plain).
class PainterA : public Tqv_ProgressCustomPainter {
  Q_OBJECT
public:
  using Tqv_ProgressCustomPainter::Tqv_ProgressCustomPainter;
};
class PainterB : public Tqv_ProgressCustomPainter {
  Q_OBJECT
public:
  using Tqv_ProgressCustomPainter::Tqv_ProgressCustomPainter;
};
class PainterC : public Tqv_ProgressCustomPainter {
  Q_OBJECT
public:
  using Tqv_ProgressCustomPainter::Tqv_ProgressCustomPainter;
};

namespace {

// The factory lambda captures nothing, so only T varies between entries. The chart is passed as Qt
// parent and therefore owns the new widget. The name has to be spelled like the class itself,
// because the tests compare it with ClassNameOf of the widget that was created.
template <class T> Tqv_ProgressChartPainterClass ClassOf(const char *name) {
  return {name, [](Tqv_ProgressChart *owner) -> QWidget * { return new T(owner); }};
}
const auto A = ClassOf<PainterA>("PainterA");
const auto B = ClassOf<PainterB>("PainterB");
const auto C = ClassOf<PainterC>("PainterC");
// A plain QWidget can be built by the factory but does not implement Iqv_ProgressChartPainter, so
// it stands for a registered class that yields no usable painter.
const auto NotAPainter = ClassOf<QWidget>("QWidget");

std::vector<std::string> Names(const std::vector<Tqv_ProgressChartPainterClass> &classes) {
  std::vector<std::string> names;
  for (const auto &c : classes)
    names.push_back(c.ClassName);
  return names;
}

// Answers "none" while the chart has no painter widget, so a failed expectation shows a readable
// name instead of dereferencing null.
std::string PainterName(const Tqv_ProgressChart &chart) {
  return chart.PainterWidget() ? Tqv_ProgressChart::ClassNameOf(chart.PainterWidget()) : "none";
}

// Each test starts from its own registry and gets the process's back afterwards.
struct PainterRegistry : ::testing::Test {
  // ReplaceRegistry installs the given list and hands back the former one. As a member initializer
  // it runs before the test body, so each test begins with an empty registry and with the
  // process's entries in saved.
  std::vector<Tqv_ProgressChartPainterClass> saved = Tqv_ProgressChartPainters::ReplaceRegistry({});
  ~PainterRegistry() override { Tqv_ProgressChartPainters::ReplaceRegistry(saved); }
};

TEST_F(PainterRegistry, TheDefaultPainterIsRegisteredFirst) {
  // The check reads saved, not the live registry, which the fixture has already emptied.
  EXPECT_EQ(Names(saved), (std::vector<std::string>{"Tqv_ProgressPainterDefault"}));
  Tqv_ProgressChartPainters::ReplaceRegistry(saved);
  Tqv_ProgressChart chart;
  // Loaded creates the painter without waiting for a paint, so the chart need not be shown here.
  chart.Loaded();
  EXPECT_EQ(PainterName(chart), "Tqv_ProgressPainterDefault");
}

TEST_F(PainterRegistry, ASecondRegistrationIsIgnoredAndADefaultOneGoesFirst) {
  using P = Tqv_ProgressChartPainters;
  EXPECT_FALSE(P::DefaultPainterClass());
  P::RegisterPainter(A, false);
  P::RegisterPainter(A, false);
  // An empty class is ignored even when it is offered as the default; otherwise an entry without a
  // name would stand in front of PainterA.
  P::RegisterPainter({}, true);
  EXPECT_EQ(Names(P::RegisteredPainterClasses()), (std::vector<std::string>{"PainterA"}));
  P::RegisterPainter(B, true);
  EXPECT_EQ(Names(P::RegisteredPainterClasses()), (std::vector<std::string>{"PainterB", "PainterA"}));
  // A class that is already registered moves to the front and is not entered twice: B, A becomes
  // A, B.
  P::SetDefaultPainterClass(A);
  EXPECT_EQ(Names(P::RegisteredPainterClasses()), (std::vector<std::string>{"PainterA", "PainterB"}));
  // PainterC was never registered. Making it the default also registers it, at the front.
  P::SetDefaultPainterClass(C);
  EXPECT_EQ(Names(P::RegisteredPainterClasses()),
            (std::vector<std::string>{"PainterC", "PainterA", "PainterB"}));
  EXPECT_EQ(P::DefaultPainterClass().ClassName, "PainterC");
}

TEST_F(PainterRegistry, CtrlDoubleClickRotatesTheDefaultForDefaultChartsOnly) {
  for (const auto &c : {A, B, C})
    Tqv_ProgressChartPainters::RegisterPainter(c, false);
  QWidget window;
  window.resize(900, 300);
  auto *first = new Tqv_ProgressChart(&window);
  auto *second = new Tqv_ProgressChart(&window);
  auto *named = new Tqv_ProgressChart(&window);
  first->setGeometry(0, 0, 300, 300);
  second->setGeometry(300, 0, 300, 300);
  named->setGeometry(600, 0, 300, 300);
  // An explicit class, given in lower case, takes this chart out of the rotation that the other
  // two follow.
  named->SetPainterClass("<painterb>");
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // The charts without an explicit class get their painter at the first paint, so the window must
  // be exposed and its events handled before the names are read.
  QApplication::processEvents();
  EXPECT_EQ(PainterName(*first), "PainterA");
  EXPECT_EQ(PainterName(*second), "PainterA");
  EXPECT_EQ(PainterName(*named), "PainterB");
  // The painter is enabled, but lets the mouse through to the chart.
  EXPECT_TRUE(first->PainterWidget()->isEnabled());
  EXPECT_TRUE(first->PainterWidget()->testAttribute(Qt::WA_TransparentForMouseEvents));

  // The click goes to the native window, so its point is in window coordinates: (100, 100) lies in
  // the first chart, which covers x from 0 to 299.
  QTest::mouseDClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
  EXPECT_EQ(PainterName(*first), "PainterA"); // without Ctrl nothing changes

  // Through the window, as a user's click arrives: the painter on top lets it through.
  QTest::mouseDClick(window.windowHandle(), Qt::LeftButton, Qt::ControlModifier, QPoint(100, 100));
  // The rotation brings the last class to the front: A, B, C becomes C, A, B.
  EXPECT_EQ(Names(Tqv_ProgressChartPainters::RegisteredPainterClasses()),
            (std::vector<std::string>{"PainterC", "PainterA", "PainterB"}));
  // Only the first chart was clicked, yet the second follows too, since both show whatever class
  // is the default.
  EXPECT_EQ(PainterName(*first), "PainterC");
  EXPECT_EQ(PainterName(*second), "PainterC");
  EXPECT_EQ(PainterName(*named), "PainterB"); // an explicit class keeps its painter
  EXPECT_TRUE(first->findChildren<PainterA *>().isEmpty());
  // The replaced painter must leave the chart's list as well as its children, or the chart would
  // go on notifying it.
  EXPECT_EQ(first->Painters().Count(), 1);
  EXPECT_EQ(first->CurrentPainter(), dynamic_cast<Iqv_ProgressChartPainter *>(first->PainterWidget()));

  // A Ctrl double click on an explicitly named chart does not rotate.
  QTest::mouseDClick(window.windowHandle(), Qt::LeftButton, Qt::ControlModifier, QPoint(700, 100));
  // x = 700 lies in the named chart, which starts at 600. A rotation would have turned C, A, B
  // into B, C, A and made PainterB the default.
  EXPECT_EQ(Tqv_ProgressChartPainters::DefaultPainterClass().ClassName, "PainterC");
}

TEST_F(PainterRegistry, OneRegisteredClassMakesTheDoubleClickChangeNothing) {
  Tqv_ProgressChartPainters::RegisterPainter(A, false);
  Tqv_ProgressChart chart;
  chart.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&chart));
  QApplication::processEvents();
  // The widget's address is kept because a newly created PainterA would have the same name and go
  // unnoticed.
  QWidget *painter = chart.PainterWidget();
  QTest::mouseDClick(chart.windowHandle(), Qt::LeftButton, Qt::ControlModifier, QPoint(50, 50));
  EXPECT_EQ(chart.PainterWidget(), painter);
}

TEST_F(PainterRegistry, NamesMatchInAngleBracketsInAnyCaseAndReplaceThePainter) {
  for (const auto &c : {A, B, NotAPainter})
    Tqv_ProgressChartPainters::RegisterPainter(c, false);
  Tqv_ProgressChart chart;
  // Blanks around the name are trimmed, while the letters are kept as written: PainterClass
  // answers "<PAINTERB>" although the match ignores case.
  chart.SetPainterClass("  <PAINTERB> ");
  EXPECT_EQ(chart.PainterClass(), "<PAINTERB>");
  EXPECT_EQ(PainterName(chart), "PainterB");
  chart.SetPainterClass("<pAiNtErA>");
  EXPECT_EQ(PainterName(chart), "PainterA");
  EXPECT_EQ(chart.findChildren<Tqv_ProgressCustomPainter *>().size(), 1); // the former painter went
  // PainterB is registered, but a name counts only within brackets. The chart falls back to the
  // first entry, PainterA, and reports "(Default)".
  chart.SetPainterClass("PainterB"); // without brackets: no match, the default
  EXPECT_EQ(chart.PainterClass(), "(Default)");
  EXPECT_EQ(PainterName(chart), "PainterA");
  chart.SetPainterClass("<Nix>");
  EXPECT_EQ(chart.PainterClass(), "(Default)");

  // A class that is no painter is freed and ignored.
  Iqv_ProgressChartPainter *before = chart.CurrentPainter();
  chart.CreatePainter(NotAPainter);
  EXPECT_EQ(chart.CurrentPainter(), before);
  // The one child is the painter from before; a rejected QWidget left behind would make it two.
  EXPECT_EQ(chart.findChildren<QWidget *>().size(), 1);
}

TEST_F(PainterRegistry, NoPainterBeforeTheFirstPaint) {
  Tqv_ProgressChartPainters::RegisterPainter(A, false);
  Tqv_ProgressChart chart;
  // Reset with false does not repaint, so it creates no painter either.
  chart.Reset(false, 0, 10);
  chart.SetPosition(4);
  EXPECT_EQ(chart.Position(), 4); // position updates run without a painter
  EXPECT_EQ(chart.CurrentPainter(), nullptr);
  EXPECT_EQ(chart.PainterWidget(), nullptr);
  // grab renders the widget without showing it, which is enough to trigger the paint that creates
  // the painter.
  chart.grab(); // the first paint
  EXPECT_EQ(PainterName(chart), "PainterA");
  EXPECT_EQ(chart.PainterWidget()->geometry(), chart.rect());

  // A painter that goes leaves the chart's list and is no longer the current painter.
  delete chart.PainterWidget();
  EXPECT_EQ(chart.CurrentPainter(), nullptr);
  EXPECT_EQ(chart.Painters().Count(), 0);
  // With the painter deleted, a new position must still be accepted; a stale pointer in the chart
  // would be used here.
  chart.SetPosition(5);
  chart.Loaded();
  EXPECT_EQ(PainterName(chart), "PainterA");
}

// ---- taskbar

struct TaskbarLog {
  std::vector<std::string> calls;
};

struct RecordingTaskbar : Iqv_TaskBarBackend {
  // The log is shared because the backend itself is handed over to Tqv_TaskBar3; the test can
  // still read the calls after the backend is gone.
  std::shared_ptr<TaskbarLog> log;
  // The answer of HrInit, so that one class can play both a working backend and one that fails to
  // start.
  bool init;
  RecordingTaskbar(std::shared_ptr<TaskbarLog> l, bool initSucceeds = true)
      : log(std::move(l)), init(initSucceeds) {}
  bool HrInit() override { return init; }
  bool SetProgressValue(QWidget *, uint64_t completed, uint64_t total) override {
    log->calls.push_back("value " + std::to_string(completed) + "/" + std::to_string(total));
    return true;
  }
  bool SetProgressState(QWidget *, uint32_t flag) override {
    // The raw flag is logged, so the tests see the number that results from the state: 2 for
    // normal, 8 for paused.
    log->calls.push_back("state " + std::to_string(flag));
    return true;
  }
};

struct Taskbar : ::testing::Test {
  std::shared_ptr<TaskbarLog> log = std::make_shared<TaskbarLog>();
  QWidget mainWindow;
  Taskbar() {
    Tqv_TaskBar3::SetBackend(std::make_unique<RecordingTaskbar>(log));
    Tqv_TaskBar3::SetMainWindow(&mainWindow);
  }
  // This body runs before the member mainWindow is destroyed, so the static window pointer is
  // cleared while the widget still exists.
  ~Taskbar() override {
    Tqv_TaskBar3::SetMainWindow(nullptr);
    Tqv_TaskBar3::SetBackend(nullptr);
  }
  // Taking the calls also empties the log, so each check sees only what happened since the
  // previous one.
  std::vector<std::string> Take() { return std::exchange(log->calls, {}); }
};

using Calls = std::vector<std::string>;

TEST(TaskbarDefault, TheDefaultBackendAnswersFalseEverywhere) {
  QWidget window;
  // With a main window set, the false answers below come from the backend and not from a missing
  // window.
  Tqv_TaskBar3::SetMainWindow(&window);
  EXPECT_FALSE(Tqv_TaskBar3::Available());
  EXPECT_FALSE(Tqv_TaskBar3::Init());
  EXPECT_FALSE(Tqv_TaskBar3::SetProgressState(tbsNormal));
  EXPECT_FALSE(Tqv_TaskBar3::SetProgressValue(1, 100));
  Tqv_TaskBar3::SetMainWindow(nullptr);
  EXPECT_EQ(TaskBarStateFlag(tbsPaused), 8u);
  EXPECT_EQ(TaskBarStateFlag(tbsError), 4u);
  // A value outside the enumeration maps to flag 0.
  EXPECT_EQ(TaskBarStateFlag(Tqv_TaskBarState(9)), 0u);
}

TEST_F(Taskbar, ABackendWhoseInitFailsIsNotTaken) {
  // The fixture's working backend is already in place. After the failed start Available is false,
  // so that earlier backend does not stay in use either.
  Tqv_TaskBar3::SetBackend(std::make_unique<RecordingTaskbar>(log, false));
  EXPECT_FALSE(Tqv_TaskBar3::Available());
  EXPECT_FALSE(Tqv_TaskBar3::SetProgressState(tbsNormal));
  EXPECT_TRUE(log->calls.empty());
}

TEST_F(Taskbar, ThePainterMirrorsThePositionTruncated) {
  ASSERT_TRUE(Tqv_TaskBar3::Available());
  Tqv_ProgressChart chart;
  chart.SetShowInTaskBar(true);
  ASSERT_NE(chart.TaskBarPainter(), nullptr);
  EXPECT_TRUE(chart.Painters().Contains(chart.TaskBarPainter()));
  chart.Reset(true, 0, 100); // PaintNow: Min 0 and position 0 clear the button
  EXPECT_EQ(Take(), (Calls{"state 0"}));
  // The position was 0 already; the state is sent again all the same, as repeats are not filtered
  // out.
  chart.SetPosition(0);
  EXPECT_EQ(Take(), (Calls{"state 0"}));
  // Above zero the value goes out first and the state after it.
  chart.SetPosition(1);
  EXPECT_EQ(Take(), (Calls{"value 1/100", "state 2"}));
  chart.Reset(false, 0, 1000);
  EXPECT_TRUE(Take().empty()); // without repaint the taskbar waits for the next update
  // 999 of 1000 is 99.9 percent and is cut to 99, so the button does not look full before the work
  // is done.
  chart.SetPosition(999);
  EXPECT_EQ(Take(), (Calls{"value 99/100", "state 2"}));
  // With ForcedUpdate off, SetPosition sends nothing to the taskbar during the call.
  chart.ForcedUpdate = false;
  chart.SetPosition(500);
  EXPECT_TRUE(Take().empty());
  chart.SetShowInTaskBar(false); // the painter goes at once and clears the button
  EXPECT_EQ(Take(), (Calls{"state 0"}));
  EXPECT_EQ(chart.Painters().Count(), 0);
}

TEST_F(Taskbar, ASecondChartTakesThePainterFromTheFirst) {
  // Held by pointer so that the owning chart can be destroyed in mid-test while the second one
  // lives on.
  auto first = std::make_unique<Tqv_ProgressChart>();
  Tqv_ProgressChart second;
  first->SetShowInTaskBar(true);
  Tqv_ProgressTaskBar *painter = first->TaskBarPainter();
  // Only the list membership moves to the second chart; the first still owns the painter, which
  // matters when it is destroyed below.
  painter->SetProgressChart(&second);
  EXPECT_FALSE(first->Painters().Contains(painter));
  EXPECT_TRUE(second.Painters().Contains(painter));
  first->Reset(false, 0, 100);
  first->SetPosition(50);
  EXPECT_TRUE(Take().empty());
  second.Reset(false, 0, 100);
  second.SetPosition(30);
  EXPECT_EQ(Take(), (Calls{"value 30/100", "state 2"}));
  first.reset(); // the owner goes: the painter leaves the second chart's list and clears the button
  EXPECT_EQ(Take(), (Calls{"state 0"}));
  EXPECT_EQ(second.Painters().Count(), 0);
}

TEST_F(Taskbar, NoMainWindowGivesFalse) {
  Tqv_ProgressChart chart;
  chart.SetShowInTaskBar(true);
  chart.Reset(false, 0, 100);
  Tqv_TaskBar3::SetMainWindow(nullptr);
  EXPECT_FALSE(Tqv_TaskBar3::SetProgressValue(1, 100));
  chart.SetPosition(10);
  EXPECT_TRUE(Take().empty());
  {
    QWidget window;
    Tqv_TaskBar3::SetMainWindow(&window);
    EXPECT_TRUE(Tqv_TaskBar3::SetProgressState(tbsPaused));
    EXPECT_EQ(Take(), (Calls{"state 8"}));
  }
  // The window died at the end of the block while it was still set as the main window. The call
  // answers false and the backend is not reached.
  EXPECT_FALSE(Tqv_TaskBar3::SetProgressState(tbsNormal)); // the named window was freed
  EXPECT_TRUE(Take().empty());
}

// ---- threads

// Notes on which thread and at which position the chart told it about a new position.
struct PositionProbe : Iqv_ProgressChartPainter {
  // The chart must outlive the probe, whose destructor still calls it. The test therefore declares
  // the chart first.
  Tqv_ProgressChart &chart;
  // There is no lock: the GUI thread appends, and the worker reads the size only after its call
  // has returned, when it has no other call pending.
  std::vector<std::pair<std::thread::id, int64_t>> seen;
  explicit PositionProbe(Tqv_ProgressChart &c) : chart(c) { chart.AttachPainter(this); }
  ~PositionProbe() override { chart.PainterDestroyed(this); }
  void SetViewOptions(Tqv_ProgressChartViewOptions) override {}
  void SetProgressChart(Tqv_ProgressChart *) override {}
  void SetAutoHeight(bool) override {}
  void DetachChart() override {}
  void PaintNow() override {}
  void Invalidate() override {}
  void Update() override {}
  void LayoutChanged() override {}
  void ChartReset() override {}
  void PositionChanged() override { seen.emplace_back(std::this_thread::get_id(), chart.Position()); }
};

// A worker drives the chart through the Qt main dispatcher: each call runs on the GUI thread and
// returns only after it was applied there.
TEST(ProgressChartThreads, AWorkersCallsReturnAfterTheGuiThreadAppliedThem) {
  ASSERT_NE(vesk::platform::TDispatcher::Main(), nullptr); // installed by the GUI start
  Tqv_ProgressChart chart;
  PositionProbe probe(chart);
  const auto gui = std::this_thread::get_id();
  std::atomic<bool> done{false};
  // Written by the worker alone and read by the GUI thread only after join.
  std::vector<size_t> seenWhenReturned;
  std::thread worker([&] {
    // Reset reports no position change, so it adds nothing to the 51 entries expected below.
    chart.Reset(false, 0, 1000);
    for (int i = 1; i <= 50; ++i) {
      chart.SetPosition(i * 10);
      seenWhenReturned.push_back(probe.seen.size());
    }
    // The loop ends at 50 * 10 = 500, and the step of 5 leads to 505.
    chart.Step(5);
    seenWhenReturned.push_back(probe.seen.size());
    done = true;
  });
  // The worker's calls wait for this thread, so events must be handled until it is done. Joining
  // first would leave both threads waiting for each other.
  while (!done)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  worker.join();
  // 50 calls of SetPosition and one Step make 51. The assertion also ensures that back() below has
  // an element.
  ASSERT_EQ(probe.seen.size(), 51u);
  // The first call must return with 1 notification seen, the last with 51. A call that was merely
  // queued could return with a smaller count.
  for (size_t i = 0; i < seenWhenReturned.size(); ++i)
    EXPECT_EQ(seenWhenReturned[i], i + 1); // applied before the call returned
  for (const auto &[thread, position] : probe.seen)
    EXPECT_EQ(thread, gui);
  EXPECT_EQ(probe.seen.back().second, 505);
  EXPECT_EQ(chart.Position(), 505);
}

} // namespace

int main(int argc, char **argv) {
  return vesk::test::runGuiTests(argc, argv);
}

#include "ProgressChartRegistry_guitest.moc"
