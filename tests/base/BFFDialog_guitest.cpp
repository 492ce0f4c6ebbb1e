// The folder dialog as the user sees it: preselection, the status line, choosing, cancelling, the
// edit box's validation, the OK button under the selection event, placement and the path's case.
#include "base/ui/BFFDialog.h"
#include "tests/support/GuiTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace vesk::base;
using vesk::test::ModalAnswer;

namespace {

const char *const Status = "Bitte wählen Sie einen Ordner aus:";

// Each test gets its own fixture, and with it a new temporary tree and a new dialog, so options or
// paths set in one test do not reach the next. Tests that need other options replace the whole set
// given in the constructor.
struct FolderDialog : ::testing::Test {
  vesk::test::TempDir tmp{"vesk-bff"};
  std::string target, other;
  TBrowseForFolderDialog dialog;
  FolderDialog() {
    fs::create_directories(tmp / "Daten/Sicherung");
    fs::create_directories(tmp / "Daten/MiXed");
    vesk::test::writeFile(tmp / "Daten/readme.txt", "x");
    target = (tmp / "Daten/Sicherung").string();
    other = (tmp / "Daten/MiXed").string();
    dialog.Options = {doReturnFileSysDirs, doStatusText, doPreselectPath};
    dialog.StatusText = Status;
  }
  static TBrowseForFolderWindow *window(QWidget *w) { return qobject_cast<TBrowseForFolderWindow *>(w); }
  // QFileSystemModel reads folders in the background, so the preselected row may appear only after
  // the window is open. A test that looks at or changes the selection waits here first; the result
  // is false after ten seconds.
  static bool waitPreselected(TBrowseForFolderWindow *w) {
    return QTest::qWaitFor([w] { return w->PreselectDone(); }, 10000);
  }
  // ASSERT_TRUE leaves only this helper, not the calling test: with an invalid index the selection
  // stays as it was and the test goes on with a recorded failure.
  static void select(TBrowseForFolderWindow *w, const std::string &path) {
    const QModelIndex index = w->Model()->index(QString::fromStdString(path));
    ASSERT_TRUE(index.isValid()) << path;
    w->Tree()->setCurrentIndex(index);
  }
};

} // namespace

TEST_F(FolderDialog, PreselectsThePathShowsTheStatusAndChoosesIt) {
  dialog.SetPath(target);
  QString status, selected;
  // The answer has to exist before Execute, which holds this thread until the dialog is closed.
  // The lambda looks at the open window and copies its values out, so they can be compared after
  // the window has gone.
  ModalAnswer ok(QStringLiteral("OK"), [&](QWidget *d) {
    auto *w = window(d);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(waitPreselected(w));
    selected = w->SelectedPath();
    status = w->StatusLabel()->text();
    QTreeView *tree = w->Tree();
    // Being the current row does not mean being visible. The row's rectangle must lie completely
    // inside the viewport, and the wait leaves time for late rows and scrolling.
    EXPECT_TRUE(QTest::qWaitFor(
        [tree] { return tree->viewport()->rect().contains(tree->visualRect(tree->currentIndex())); }, 5000))
        << "the preselected folder is scrolled into view";
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Ordner suchen"));
    EXPECT_TRUE(w->OkButton()->isEnabled());
    vesk::test::saveScreenshot(w, "controls", "folder-dialog");
  });
  EXPECT_TRUE(dialog.Execute());
  EXPECT_TRUE(ok.clicked());
  EXPECT_EQ(selected.toStdString(), target);
  EXPECT_EQ(status.toStdString(), std::string(Status) + "\n" + target);
  EXPECT_EQ(dialog.Path(), target);
}

TEST_F(FolderDialog, ChoosingAnotherFolderUpdatesTheStatusAndThePathCaseAppliesOnRead) {
  dialog.SetPath(target);
  dialog.CaptionTitle = "Sicherungsverzeichnis";
  dialog.StatusText = "  ";
  QString status, title;
  ModalAnswer ok(QStringLiteral("OK"), [&](QWidget *d) {
    auto *w = window(d);
    ASSERT_TRUE(waitPreselected(w));
    select(w, other);
    status = w->StatusLabel()->text();
    title = w->windowTitle();
  });
  ASSERT_TRUE(dialog.Execute());
  EXPECT_EQ(status.toStdString(), other) << "a blank status text shows the path alone";
  EXPECT_EQ(title, QStringLiteral("Sicherungsverzeichnis"));
  EXPECT_EQ(dialog.StoredPath(), other);
  // PathCase changes after the dialog has closed, so the different result can only come from
  // reading Path(). The folder name MiXed differs from both its upper and its lower case form,
  // which makes each conversion visible.
  dialog.PathCase = pcUpperCase;
  EXPECT_EQ(dialog.Path(), QString::fromStdString(other).toUpper().toStdString());
  dialog.PathCase = pcLowerCase;
  EXPECT_EQ(dialog.Path(), QString::fromStdString(other).toLower().toStdString());
  EXPECT_EQ(dialog.StoredPath(), other) << "the chosen case is kept";
}

TEST_F(FolderDialog, AMissingPathOpensAtTheRootAndCancelKeepsThePath) {
  const std::string missing = (tmp / "gibt-es-nicht/unten").string();
  dialog.SetPath(missing);
  QString selected;
  ModalAnswer cancel(QStringLiteral("Abbrechen"), [&](QWidget *d) {
    auto *w = window(d);
    // No wait is needed: with no existing folder to look for, the preselection already counts as
    // done when the window opens.
    EXPECT_TRUE(w->PreselectDone());
    selected = w->SelectedPath();
    // No row is current, yet SelectedPath() gives "/": the root stands in for an absent selection.
    EXPECT_FALSE(w->Tree()->currentIndex().isValid());
  });
  EXPECT_FALSE(dialog.Execute());
  EXPECT_TRUE(cancel.clicked());
  EXPECT_EQ(selected, QStringLiteral("/"));
  EXPECT_EQ(dialog.Path(), missing);
}

TEST_F(FolderDialog, StartFoldersWithoutMeaningAnswerFalseWithoutAWindow) {
  // No ModalAnswer is prepared, so Execute has to return by itself; an opened window would have
  // nobody to close it.
  dialog.StartFolder = bfoPrinters;
  dialog.SetPath(target);
  EXPECT_FALSE(dialog.Execute());
  EXPECT_EQ(dialog.Path(), target);
}

TEST_F(FolderDialog, SelectionEventControlsTheOkButton) {
  // Without doEnableOK the handler's answer decides, so false gives an OK button that is off and
  // true one that is on. With doEnableOK the button stays on although the handler says false.
  struct Case {
    bool enableOkOption, handlerEnables, okEnabled;
  } cases[] = {{false, false, false}, {false, true, true}, {true, false, true}};
  for (const auto &c : cases) {
    dialog.Options = {doReturnFileSysDirs, doPreselectPath};
    if (c.enableOkOption) dialog.Options.Include(doEnableOK);
    dialog.SetPath(target);
    std::string seen;
    // Set again in each round, because it holds references to that round's seen and c.
    dialog.OnSelectionChanged = [&](TBrowseForFolderDialog &, QWidget *wnd, const std::string &path,
                                    bool &enable) {
      EXPECT_NE(qobject_cast<TBrowseForFolderWindow *>(wnd), nullptr);
      seen = path;
      enable = c.handlerEnables;
    };
    // Starts as the opposite of the expected value, so a lambda that stops early makes the
    // comparison fail.
    bool okEnabled = !c.okEnabled;
    ModalAnswer cancel(QStringLiteral("Abbrechen"), [&](QWidget *d) {
      auto *w = window(d);
      ASSERT_TRUE(waitPreselected(w));
      select(w, other);
      okEnabled = w->OkButton()->isEnabled();
    });
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(okEnabled, c.okEnabled) << c.enableOkOption << c.handlerEnables;
    EXPECT_EQ(seen, other);
  }
}

TEST_F(FolderDialog, OkIsOffForFilesWhenOnlyFoldersCount) {
  dialog.Options = {doReturnFileSysDirs, doBrowseIncludeFiles, doPreselectPath};
  // The preselected path is a file, which the tree can show because doBrowseIncludeFiles is set.
  // doReturnFileSysDirs then keeps OK off until a folder is selected.
  dialog.SetPath((tmp / "Daten/readme.txt").string());
  bool okOnFile = true, okOnFolder = false;
  ModalAnswer cancel(QStringLiteral("Abbrechen"), [&](QWidget *d) {
    auto *w = window(d);
    ASSERT_TRUE(waitPreselected(w));
    okOnFile = w->OkButton()->isEnabled();
    select(w, other);
    okOnFolder = w->OkButton()->isEnabled();
  });
  EXPECT_FALSE(dialog.Execute());
  EXPECT_FALSE(okOnFile);
  EXPECT_TRUE(okOnFolder);
}

TEST_F(FolderDialog, TheEditBoxNamesASubfolderOrFailsValidation) {
  dialog.Options = {doReturnFileSysDirs, doPreselectPath, doEditBox};
  dialog.SetPath((tmp / "Daten").string());
  // A name of a subfolder of the selection is chosen.
  {
    ModalAnswer ok(QStringLiteral("OK"), [&](QWidget *d) {
      auto *w = window(d);
      ASSERT_TRUE(waitPreselected(w));
      // The box shows only the last part of the selected path. The name typed next is looked up
      // below that selection: Daten plus MiXed gives the path in other.
      EXPECT_EQ(w->EditBox()->text(), QStringLiteral("Daten"));
      w->EditBox()->setText(QStringLiteral("MiXed"));
    });
    ASSERT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.Path(), other);
  }
  // A name of nothing: the handler keeps the dialog open, without a handler it ends without a choice.
  dialog.SetPath((tmp / "Daten").string());
  std::string failedText;
  dialog.OnValidationFailed = [&](TBrowseForFolderDialog &, const std::string &text, bool &canClose) {
    failedText = text;
    canClose = false;
  };
  bool stillOpen = false;
  ModalAnswer cancel(QStringLiteral("Abbrechen"), [&](QWidget *d) {
    auto *w = window(d);
    ASSERT_TRUE(waitPreselected(w));
    w->EditBox()->setText(QStringLiteral("nirgends"));
    // click() runs the OK handling before it returns, so the next line already sees whether the
    // window stayed open. The ModalAnswer then ends the dialog with "Abbrechen".
    w->OkButton()->click();
    stillOpen = w->isVisible();
  });
  EXPECT_FALSE(dialog.Execute());
  EXPECT_EQ(failedText, "nirgends");
  EXPECT_TRUE(stillOpen);

  dialog.OnValidationFailed = nullptr;
  const std::string before = dialog.StoredPath();
  bool closed = false;
  // A timer takes the place of ModalAnswer, since the OK click itself closes the dialog and leaves
  // no button to answer. It fires once Execute runs its event loop, when the dialog is the active
  // modal widget.
  QTimer::singleShot(0, [&] {
    auto *w = window(QApplication::activeModalWidget());
    if (!w || !waitPreselected(w)) return;
    w->EditBox()->setText(QStringLiteral("nirgends"));
    w->OkButton()->click();
    closed = !w->isVisible();
  });
  EXPECT_FALSE(dialog.Execute());
  EXPECT_TRUE(closed);
  // Closing after a failed validation counts as no choice, so the stored path is still the one set
  // before.
  EXPECT_EQ(dialog.StoredPath(), before);
}

TEST_F(FolderDialog, PlacedAgainstTheDesktopAtTheBottomRight) {
  dialog.RelatePos = brDesktop;
  dialog.Position = bpBottomRight;
  QRect placed;
  ModalAnswer cancel(QStringLiteral("Abbrechen"), [&](QWidget *d) { placed = d->frameGeometry(); });
  EXPECT_FALSE(dialog.Execute());
  // The reference is the full screen geometry, not the area left free by panels or task bars.
  EXPECT_EQ(placed.bottomRight(), QGuiApplication::primaryScreen()->geometry().bottomRight());
}

TEST_F(FolderDialog, PlacedAtTheCentreOfTheActiveWindow) {
  QWidget owner;
  owner.setGeometry(200, 150, 800, 600);
  owner.show();
  owner.activateWindow();
  // The owner must be active before Execute, because the dialog is placed against the active
  // window. RelatePos and Position keep their defaults here, so the test also fixes what those
  // are.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&owner));
  const QRect ownerRect = owner.frameGeometry();
  QRect placed;
  ModalAnswer cancel(QStringLiteral("Abbrechen"), [&](QWidget *d) { placed = d->frameGeometry(); });
  EXPECT_FALSE(dialog.Execute());
  EXPECT_EQ(placed.topLeft(), BFFDialogPlacement(ownerRect, placed.size(), bpCenter));
  // Shows that the owner was really the reference. Its centre is near (600, 450), while a 1920 by
  // 1080 screen has its centre at (960, 540).
  EXPECT_NE(placed.topLeft(),
            BFFDialogPlacement(QGuiApplication::primaryScreen()->geometry(), placed.size(), bpCenter));
}

int main(int argc, char **argv) {
  return vesk::test::runGuiTests(argc, argv);
}
