// Collapse panels with the animation thread of the GUI start: animated and immediate changes, the
// rules that keep a panel as it is, the state in the user key store, the font contrast, and the GUI
// start ended by SIGTERM during an animation.
#include "base/ui/CollapsePanel.h"
#include "base/ui/XGraphic.h"
#include "platform/KeyStore.h"
#include "tests/support/GuiTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QResizeEvent>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace vesk::base;

namespace {

// Records the heights a widget takes.
struct HeightLog : QObject {
  std::vector<int> heights;
  // Returning false passes the event on, so the panel still handles its own resize while the log
  // only listens.
  bool eventFilter(QObject *, QEvent *event) override {
    if (event->type() == QEvent::Resize)
      heights.push_back(static_cast<QResizeEvent *>(event)->size().height());
    return false;
  }
};

// The window is declared before the layout, whose initializer needs it. It owns the layout and the
// panels, so they are destroyed with the fixture and need no delete.
struct CollapsePanels : ::testing::Test {
  QWidget window;
  QVBoxLayout *layout = new QVBoxLayout(&window);
  TCollapsePanel *addPanel(const QString &caption, int contentHeight = 120) {
    auto *panel = new TCollapsePanel(&window);
    panel->SetCaption(caption);
    // The object name matters beyond finding the panel: it becomes the last part of the state key
    // when no AutoSaveByName is set.
    panel->setObjectName(caption);
    auto *inner = new QVBoxLayout(panel);
    auto *content = new QLabel(QStringLiteral("Inhalt"), panel);
    content->setFixedHeight(contentHeight);
    inner->addWidget(content);
    layout->addWidget(panel);
    // Called last, when the panel has its caption, name, content and place in the window.
    panel->Loaded();
    return panel;
  }
  void show() {
    // The stretch takes the spare height, so it does not go to the panels. Panels have to be added
    // before show(), otherwise they would land below the stretch.
    layout->addStretch();
    window.resize(300, 500);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
};

} // namespace

TEST_F(CollapsePanels, AnimatesOnTheGuiThreadInTheStepsOfItsDistance) {
  TCollapsePanel *panel = addPanel(QStringLiteral("Bereich"));
  show();
  // Read only after the window is exposed; before that the layout has not given the panel its real
  // height.
  const int expanded = panel->height();
  const int collapsed = panel->CollapseHeight();
  EXPECT_GT(expanded, collapsed + 100);
  auto *content = panel->findChild<QLabel *>();
  EXPECT_LE(content->geometry().bottom(), panel->contentsRect().bottom())
      << "the expanded panel shows all of its content";
  EXPECT_GT(content->geometry().top(), panel->CollapseHeight() - 10) << "below the header";
  HeightLog log;
  // Installed after the first layout, so the log holds no heights from building the window.
  panel->installEventFilter(&log);
  bool after = false;
  panel->OnAfterCollapse = [&](TCollapsePanel &) { after = true; };
  panel->SetCollapse(true);
  // SetCollapse only starts the animation and returns. The heights change, and the after event
  // arrives, while the wait below runs the event loop.
  EXPECT_TRUE(panel->Sizeing());
  EXPECT_FALSE(after);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->Sizeing(); }, 5000));
  EXPECT_TRUE(after);
  EXPECT_EQ(panel->height(), collapsed);
  // One height per step (a resize that keeps the height, such as the layout's, is no step).
  log.heights.erase(std::unique(log.heights.begin(), log.heights.end()), log.heights.end());
  ASSERT_FALSE(log.heights.empty());
  EXPECT_EQ(log.heights.back(), collapsed);
  // -1 lets the distance decide the number of steps: 150 pixels give 10 steps, so 10 different
  // heights are expected. The starting height is not among them, because only changes are logged.
  EXPECT_EQ(int(log.heights.size()), CollapseStepCount(-1, collapsed - expanded));
  // Read from the back, the heights must rise, which means that they fall in the order of time.
  EXPECT_TRUE(std::is_sorted(log.heights.rbegin(), log.heights.rend())) << "the height only falls";
  vesk::test::saveScreenshot(&window, "controls", "collapse-panel-closed");

  panel->SetCollapse(false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->Sizeing(); }, 5000));
  EXPECT_EQ(panel->height(), expanded);
  EXPECT_DOUBLE_EQ(panel->ExpandProgress(), 1);
  vesk::test::saveScreenshot(&window, "controls", "collapse-panel-open");
  panel->removeEventFilter(&log);
}

TEST_F(CollapsePanels, ExpandStepsZeroJumpsWithItsAfterEvents) {
  TCollapsePanel *panel = addPanel(QStringLiteral("Sofort"));
  show();
  const int expanded = panel->height();
  // With zero steps the whole change happens inside SetCollapse, so the state can be checked on
  // the next line without running the event loop.
  panel->SetExpandSteps(0);
  std::vector<std::string> events;
  panel->OnBeforeCollapse = [&](TCollapsePanel &) { events.push_back("before collapse"); };
  panel->OnAfterCollapse = [&](TCollapsePanel &) { events.push_back("after collapse"); };
  panel->OnBeforeExpand = [&](TCollapsePanel &) { events.push_back("before expand"); };
  panel->OnAfterExpand = [&](TCollapsePanel &) { events.push_back("after expand"); };
  panel->SetCollapse(true);
  EXPECT_FALSE(panel->Sizeing());
  EXPECT_EQ(panel->height(), panel->CollapseHeight());
  // The children are not hidden one by one: a huge top margin pushes them far below the panel's
  // lower edge, where they are clipped.
  EXPECT_GE(panel->contentsMargins().top(), 5000) << "the children are out of sight";
  panel->SetCollapse(false);
  EXPECT_EQ(panel->height(), expanded);
  EXPECT_EQ(events,
            (std::vector<std::string>{"before collapse", "after collapse", "before expand", "after expand"}));
}

TEST_F(CollapsePanels, PanelsThatMustStayAsTheyAre) {
  TCollapsePanel *client = addPanel(QStringLiteral("Client"));
  TCollapsePanel *plain = addPanel(QStringLiteral("AsPanel"));
  show();
  client->SetAlign(alClient);
  client->SetCollapse(true);
  EXPECT_FALSE(client->Collapse()) << "a client-aligned panel cannot collapse";
  // The client panel also keeps a minimum height of its header plus at least 80 pixels.
  EXPECT_GE(client->minimumHeight(), client->CollapseHeight() + 80);
  plain->SetAsPanel(true);
  plain->SetCollapse(true);
  EXPECT_FALSE(plain->Collapse());
  // A default QMargins is zero on all sides, so a plain panel reserves no room for a header.
  EXPECT_EQ(plain->contentsMargins(), QMargins());
}

TEST_F(CollapsePanels, ExpandingOneCollapsesItsSiblings) {
  TCollapsePanel *a = addPanel(QStringLiteral("A")), *b = addPanel(QStringLiteral("B"));
  show();
  for (auto *p : {a, b})
    p->SetExpandSteps(0);
  // Panel a starts collapsed, so expanding it later is a real change that has to push b down.
  a->SetCollapse(true);
  b->SetCollapseOtherPanels(true);
  EXPECT_TRUE(a->Collapse());
  a->SetCollapseOtherPanels(true);
  a->SetCollapse(false);
  EXPECT_TRUE(b->Collapse());
  // Panel b has the same flag, but its own collapse must not act back on the panel that was just
  // expanded.
  EXPECT_FALSE(a->Collapse());
}

TEST_F(CollapsePanels, StateInTheUserKeyStore) {
  TCollapsePanel *panel = addPanel(QStringLiteral("Merken"));
  // A unique name keeps this test away from a state that another run left in the user's store.
  panel->SetAutoSaveByName(QString::fromStdString(vesk::test::uniqueName("Bereich")));
  panel->SetExpandSteps(0);
  panel->SetCollapse(true);
  panel->WriteEinstellungen();
  const QString key = panel->StateKey();
  EXPECT_TRUE(key.startsWith(QStringLiteral("Software\\VESK Software\\"))) << key.toStdString();
  EXPECT_TRUE(key.endsWith(QStringLiteral("\\CollapsePanels\\") + panel->AutoSaveByName()))
      << key.toStdString();
  vesk::platform::KeyStore store(vesk::platform::Hive::User);
  EXPECT_EQ(store.ReadString(key.toStdString(), ""), "1");

  TCollapsePanel *again = addPanel(QStringLiteral("Wieder"));
  again->SetExpandSteps(0);
  again->SetAutoSaveByName(panel->AutoSaveByName());
  again->AutoLoad = true;
  // addPanel called Loaded before the name and AutoLoad were set, so only this second call can
  // read the saved state.
  again->Loaded();
  EXPECT_TRUE(again->Collapse());
  // Without a name: the owner's class and the panel's name.
  TCollapsePanel *named = addPanel(QStringLiteral("Ohne"));
  // The window is a plain QWidget, which gives the class part of the key.
  EXPECT_TRUE(named->StateKey().endsWith(QStringLiteral("\\CollapsePanels\\QWidget\\Ohne")))
      << named->StateKey().toStdString();
}

TEST_F(CollapsePanels, HelpersCaptionAndFontContrast) {
  TCollapsePanel *panel = addPanel(QStringLiteral("Hilfe"));
  panel->SetCaption(QStringLiteral("A & B"));
  // Qt takes a single ampersand in a label as a shortcut mark, so it is doubled to be drawn as a
  // character.
  EXPECT_EQ(panel->CaptionDoubleAmpersand(), QStringLiteral("A && B"));
  panel->SetCaption(QStringLiteral("A && B & C"));
  // A caption that already contains a double ampersand is taken as prepared and stays unchanged,
  // including its single one.
  EXPECT_EQ(panel->CaptionDoubleAmpersand(), QStringLiteral("A && B & C"));

  struct Case {
    TColor font, base, expected;
  } cases[] = {
      {clBlack, 0x202020, 0xB3B3B3}, // dark base: towards white, 255 + (32 - 255) x 0.34 = 179
      {clWhite, 0xE0E0E0, 0x4C4C4C}, // light base: towards black, 224 x 0.34 = 76
      {clWhite, 0x202020, clWhite},  // contrast enough: unchanged
  };
  // The font colour moves only when it is too close to the base. Black on 0x20 is 32 of 255 away,
  // about 0.13, and becomes 179, which is 147 away, about 0.58. White on 0x20 is 223 away, about
  // 0.87, and stays.
  for (const auto &c : cases) {
    panel->SetFontColor(c.font);
    panel->MakeFontKontrast(c.base, 0.5);
    EXPECT_EQ(panel->FontColor(), c.expected) << std::hex << c.base;
    EXPECT_GE(ColorBrightnessDifference(panel->FontColor(), c.base), 0.5);
  }
}

TEST(CollapsePanelUnit, APanelBeforeTheUnitStartIsRefused) {
  // Removes the holder and the thread first, since a panel can only be refused while they are
  // absent.
  UninstallCollapsePanels();
  EXPECT_EQ(CollapseHolder(), nullptr);
  EXPECT_EQ(CollapseTriggerThread(), nullptr);
  try {
    TCollapsePanel panel;
    ADD_FAILURE() << "no error";
  } catch (const ECollapsePanel &e) {
    EXPECT_STREQ(e.what(), "Kein gültiger Layoutkomponente für TCollapsePanel");
  }
  // Installed again before the next panel is built, and so that later tests find the holder in
  // place.
  InstallCollapsePanels();
  ASSERT_NE(CollapseHolder(), nullptr);
  EXPECT_EQ(CollapseTriggerThread()->Name(), "CollapseTrigger(TTriggerThread)");
  EXPECT_NE(dynamic_cast<TCollapsStyleInvert *>(CollapseHolder()->CollapsStyleObj()), nullptr);
  EXPECT_EQ(CollapseHolder()->RegisteredStyles(), (std::vector<QString>{QStringLiteral("Standard")}));
  TCollapsePanel panel;
  EXPECT_EQ(CollapseHolder()->Panels().size(), 1u);
}

TEST(CollapsePanelUnit, TheGuiStartEndedBySigtermDuringAnAnimationExitsWithinASecond) {
  // The signal goes to a separate process, because SIGTERM sent to this one would end the test run
  // itself.
  QProcess child;
  child.setProgram(QStringLiteral(VESK_COLLAPSE_CHILD));
  child.start();
  ASSERT_TRUE(child.waitForStarted(10000));
  QByteArray out;
  QElapsedTimer wait;
  wait.start();
  while (!out.contains("animating") && wait.elapsed() < 20000) {
    child.waitForReadyRead(100);
    // Output can arrive in pieces, so it is collected and the whole text is searched each time.
    out += child.readAllStandardOutput();
  }
  ASSERT_TRUE(out.contains("animating")) << out.toStdString() << child.readAllStandardError().toStdString();
  QTest::qWait(100);
  // The end (event loop left, installers undone, the animation thread joined) within a second; the
  // process's own teardown after it (a sanitizer build's checks) may take longer on a busy machine.
  QElapsedTimer ending;
  ending.start();
  child.terminate(); // SIGTERM
  // The loop waits longer than the permitted second, so a slow end is reported with its measured
  // time. The short waits of 10 ms keep that time close to the real one.
  while (!out.contains("ended") && ending.elapsed() < 5000) {
    child.waitForReadyRead(10);
    out += child.readAllStandardOutput();
  }
  const qint64 took = ending.elapsed();
  EXPECT_TRUE(out.contains("ended")) << out.toStdString();
  EXPECT_LT(took, 1000) << "the end took " << took << " ms";
  const bool finished = child.waitForFinished(20000);
  // A child that hangs is killed and waited for, so that it does not outlive the test; the checks
  // below then fail.
  if (!finished) child.kill(), child.waitForFinished();
  EXPECT_TRUE(finished);
  // A process ended by the default action of SIGTERM would count as crashed. A normal exit with
  // code 0 shows that the signal led to an orderly end.
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 0);
}

int main(int argc, char **argv) {
  return vesk::test::runGuiTests(argc, argv);
}
