// The overview window over a private machine: its rows, the marks and what a click stores, the
// settings call and its errors.
#include "guardian/ui/VESKServicesGuardian.OverviewForm.h"
#include "platform/KeyStore.h"
#include "tests/guardian/guardian_support.h"
#include "tests/support/GuiTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace vesk::guardian;
using namespace vesk::platform;
using namespace vesk::test;
using vesk::config::MonitoredServicesKey;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Rows in list order: A test service, State 1, Properties 0; B a missing program, State 0,
// Properties 1; C test service, State 3, Properties 2; D a recording settings program (blanks and
// ";" in its path), State 0, Properties 2.
class OverviewForm : public ::testing::Test {
protected:
  // Must stay the first member: its constructor sets the environment variables for the key store
  // and the service database, and the members below are built after it, in declaration order.
  GuardianMachine machine;
  KeyStore store{Hive::Machine};
  RecordingProgram program{machine.root.path()};
  // Short names bound to members of program, which therefore has to be declared above them.
  const fs::path &script = program.script;
  const fs::path &record = program.record;
  std::unique_ptr<TVESK_ServicesGuardian_OverviewForm> form;

  void SetUp() override {
    machine.install("Alpha");
    // The path points to a file that does not exist, so this row shows "N/A" as its version.
    machine.install("Beta", {}, machine.root / "fehlt" / "beta");
    machine.install("Gamma");
    machine.manager.Install(
        {"Delta", "Delta", "Hat ein Einstellungsfenster", script, {}, ServiceStartType::Manual});
    machine.monitor("Alpha", kGuidA, 1, 0);
    machine.monitor("Beta", kGuidB, 0, 1);
    machine.monitor("Gamma", kGuidC, 3, 2);
    machine.monitor("Delta", kGuidD, 0, 2);
    // Created only after all four entries are registered, because the tests expect them in the
    // list without a refresh.
    form = std::make_unique<TVESK_ServicesGuardian_OverviewForm>();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  }
  void TearDown() override {
    // The window is destroyed while the private machine still exists; then the key store factory
    // that one test sets is cleared, so that it does not reach the next test.
    form.reset();
    vesk::config::SetCommonSettingsKeyStore({});
  }

  // Reads the value from the key store and not from the window, so a test sees what was really
  // saved. The entry must exist, since the result is dereferenced without a check.
  int32_t state(const std::string &guid) const {
    return *store.ReadInt32(std::string(MonitoredServicesKey) + "\\" + guid, "State");
  }
  QTreeWidget *list() const { return form->lv_MonitoredServices; }
  QTreeWidgetItem *row(int i) const { return list()->topLevelItem(i); }
  bool marked(int i) const { return row(i)->checkState(0) == Qt::Checked; }

  // The middle of the row's check box, as the item delegate places it.
  QPoint checkBox(int i) const {
    // The style works out the position from this option: without the check indicator feature it
    // would reserve no room for a box. The rectangle comes from visualRect, so the resulting point
    // is in viewport coordinates, as the clicks on the viewport need it.
    QStyleOptionViewItem option;
    option.initFrom(list()->viewport());
    option.rect = list()->visualRect(list()->model()->index(i, 0));
    option.features = QStyleOptionViewItem::HasCheckIndicator;
    option.checkState = row(i)->checkState(0);
    return list()->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list()).center();
  }
  void select(int i) const {
    // Current item and selection are separate states in Qt, and the selection mode decides whether
    // the first call also selects, so both are set.
    list()->setCurrentItem(row(i));
    row(i)->setSelected(true);
  }
};

TEST_F(OverviewForm, ShowsTheEntriesInListOrderWithMarksVersionsAndDescriptions) {
  EXPECT_EQ(form->windowTitle().toStdString(), "Status überwachter VESK-Dienste");
  const QTreeWidgetItem *header = list()->headerItem();
  // The first header is a no-break space, not an empty text.
  EXPECT_EQ(header->text(0), QString(QChar(0x00A0)));
  EXPECT_EQ(header->text(1), "Service Name");
  EXPECT_EQ(header->text(2), "Version");
  EXPECT_EQ(header->text(3), "Service Executable");
  EXPECT_EQ(list()->header()->sectionSize(0), 25);
  EXPECT_EQ(list()->header()->sectionSize(2), 80);
  // Columns 0 and 2 are checked for an exact width, columns 1 and 3 only for a minimum, so these
  // two may be wider.
  EXPECT_GE(list()->header()->sectionSize(1), 80);
  EXPECT_GE(list()->header()->sectionSize(3), 200);

  ASSERT_EQ(list()->topLevelItemCount(), 4);
  struct Expected {
    const char *name;
    bool marked;
    std::string version;
    std::string executable;
    int properties;
  };
  // The mark follows bit 0 of State: 1 and 3 are marked, 0 is not. The version tells two cases
  // apart: a missing program gives "N/A", while Delta's shell script exists but yields an empty
  // text.
  const Expected expected[] = {
      {"Alpha", true, VESK_FILE_VERSION, testServiceProgram().string(), 0},
      {"Beta", false, "N/A", (machine.root / "fehlt" / "beta").string(), 1},
      {"Gamma", true, VESK_FILE_VERSION, testServiceProgram().string(), 2},
      {"Delta", false, "", script.string(), 2},
  };
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(row(i)->text(1).toStdString(), expected[i].name);
    EXPECT_EQ(marked(i), expected[i].marked);
    EXPECT_EQ(row(i)->text(2).toStdString(), expected[i].version);
    EXPECT_EQ(row(i)->text(3).toStdString(), expected[i].executable);
    // Column 0 carries the entry's Properties as user data beside the mark.
    EXPECT_EQ(row(i)->data(0, Qt::UserRole).toInt(), expected[i].properties);
    EXPECT_FALSE(row(i)->flags() & Qt::ItemIsEditable);
  }

  EXPECT_TRUE(form->Memo1->toPlainText().isEmpty());
  // The click on the row fills the memo with the service's description, which install() composed
  // as "Testdienst " plus the name.
  QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, list()->visualItemRect(row(2)).center());
  EXPECT_EQ(form->Memo1->toPlainText().toStdString(), "Testdienst Gamma");
  EXPECT_TRUE(form->Memo1->isReadOnly());
  EXPECT_EQ(form->VersionInfoLabel1->text().toStdString(), VESK_FILE_VERSION);
  EXPECT_TRUE(form->VersionInfoLabel3->text().startsWith(QStringLiteral("© ")));
  EXPECT_FALSE(form->VersionInfoLabel2->isEnabled());
  saveScreenshot(form.get(), "guardian", "overview");
}

// Only a Ctrl+click on the mark stores: bit 0 of State changes, the other bits stay.
TEST_F(OverviewForm, OnlyACtrlClickOnTheMarkSwitchesTheEntry) {
  enum Action { PlainClick, Space, CtrlClick };
  struct Case {
    const char *what;
    int row;
    Action action;
    bool markAfter;
    int32_t stateAfter;
  };
  // The expected states follow from bit 0 alone: Ctrl+click turns 0 into 1, 3 into 2 (bit 1 stays)
  // and 1 into 0. A plain click or the space bar leaves both mark and State as they were.
  const Case cases[] = {
      {"plain click on a marked entry", 0, PlainClick, true, 1},
      {"plain click on an unmarked entry", 1, PlainClick, false, 0},
      {"space on State 3", 2, Space, true, 3},
      {"space on State 0", 1, Space, false, 0},
      {"Ctrl+click on State 0", 1, CtrlClick, true, 1},
      {"Ctrl+click on State 3", 2, CtrlClick, false, 2},
      {"Ctrl+click on State 1", 0, CtrlClick, false, 0},
  };
  const std::string guids[] = {kGuidA, kGuidB, kGuidC, kGuidD};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // every case starts from the list of the fixture
    machine.setState(kGuidA, 1), machine.setState(kGuidB, 0), machine.setState(kGuidC, 3);
    // setState() saves through a settings object of its own, so the form has to reload before its
    // marks match the store again.
    form->RefreshList();
    switch (c.action) {
    case PlainClick:
      QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, checkBox(c.row));
      break;
    case Space:
      list()->setFocus();
      // Qt's item views apply the space key to the current item, so the row is made current before
      // the key is sent.
      list()->setCurrentItem(row(c.row));
      QTest::keyClick(list(), Qt::Key_Space);
      break;
    case CtrlClick:
      QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::ControlModifier, checkBox(c.row));
      break;
    }
    // The visible mark, the stored State and the form's model are compared separately, because a
    // change could reach one of them and miss another.
    EXPECT_EQ(marked(c.row), c.markAfter);
    EXPECT_EQ(state(guids[c.row]), c.stateAfter);
    EXPECT_EQ(form->Model().Rows()[c.row].Checked, c.markAfter);
  }
}

// Provokes two different failures of the same Ctrl+click, first an entry that is gone and then a
// store that refuses to write. Both times the error box has to appear and the mark has to return
// to its old value.
TEST_F(OverviewForm, AMarkThatCannotBeStoredGoesBackAndTheErrorIsShown) {
  // The entry left the list after the window opened.
  vesk::config::TVESK_Services_ServiceHelper::UnregisterFromServicesGuardian(kGuidB);
  {
    // Set up before the click, because the error box is modal and the click does not return until
    // the box has been answered.
    ModalAnswer answer("OK", [](QWidget *box) { saveScreenshot(box, "guardian", "overview-entry-gone"); });
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::ControlModifier, checkBox(1));
    EXPECT_TRUE(answer.clicked());
  }
  EXPECT_FALSE(marked(1));

  // A key store that cannot save.
  const auto root = store.Root();
  // The replacement store uses the same root as the fixture's, so the entries can still be read;
  // only its write function throws. The root is captured by value, as the factory outlives this
  // statement.
  vesk::config::SetCommonSettingsKeyStore([root] {
    KeyStoreOptions options{root, [](const fs::path &, const std::string &, unsigned) {
                              throw std::runtime_error("read-only file system");
                            }};
    return std::make_unique<KeyStore>(Hive::Machine, options);
  });
  QString text;
  {
    ModalAnswer answer("OK", [&](QWidget *box) {
      // Collects the text of all labels in the box, so the checks below do not depend on which
      // label holds the cause and which the service name.
      for (QLabel *label : box->findChildren<QLabel *>())
        text += label->text();
    });
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::ControlModifier, checkBox(0));
    EXPECT_TRUE(answer.clicked());
  }
  EXPECT_TRUE(marked(0));
  EXPECT_TRUE(form->Model().Rows()[0].Checked);
  // Read through the fixture's own store, which the failing factory does not affect.
  EXPECT_EQ(state(kGuidA), 1);
  EXPECT_TRUE(text.contains("read-only file system")) << text.toStdString();
  EXPECT_TRUE(text.contains("Alpha")) << text.toStdString();
}

TEST_F(OverviewForm, TheSettingsItemRunsExactlyTheProgramOfARowWithASettingsWindow) {
  // Sends the context menu signal directly instead of simulating a right click, reads the action
  // while the menu is open, and hides the menu again so that the next call starts with it closed.
  const auto enabledWithMenu = [&]() {
    emit list()->customContextMenuRequested(QPoint(5, 5));
    const bool shown = form->pm_Service->isVisible();
    const bool enabled = form->act_CallConfig->isEnabled();
    form->pm_Service->hide();
    EXPECT_TRUE(shown);
    return enabled;
  };
  EXPECT_EQ(form->act_CallConfig->text(), "Einstellungen...");
  EXPECT_FALSE(enabledWithMenu()); // nothing selected
  select(0);
  EXPECT_FALSE(enabledWithMenu()); // Properties 0
  select(1);
  EXPECT_FALSE(enabledWithMenu()); // Properties 1
  // Delta has Properties 2, the value that offers the settings window; the rows with 0 and 1
  // before it left the action disabled.
  select(3);
  EXPECT_TRUE(enabledWithMenu());

  form->act_CallConfig->trigger();
  // The settings program runs as its own process, and the shell creates the redirected file before
  // printf fills it, so existence alone would be too early to read it.
  ASSERT_TRUE(waitUntil([&] { return fs::exists(record) && fs::file_size(record) > 0; }, 10s));
  // The script writes its own path and then one line per parameter. Exactly two lines therefore
  // prove that the path arrived in one piece and that /CONFIGSERVICE was the sole parameter.
  EXPECT_EQ(readFile(record), script.string() + "\n/CONFIGSERVICE\n");
  EXPECT_FALSE(fs::exists(machine.root / "Mein Dienst")); // nothing split at the blank or the ";"

  // With the script deleted, the same action has to end in an error box.
  fs::remove(script);
  QString title;
  {
    ModalAnswer answer("OK", [&](QWidget *box) {
      title = box->windowTitle();
      saveScreenshot(box, "guardian", "overview-settings-missing");
    });
    form->act_CallConfig->trigger();
    EXPECT_TRUE(answer.clicked());
  }
}

} // namespace

int main(int argc, char **argv) {
  return vesk::test::runGuiTests(argc, argv);
}
