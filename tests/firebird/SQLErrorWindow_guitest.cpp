// The script engine's error window, offscreen: headings and details, the details toggle, a script
// error of a run on a worker shown on the GUI thread (the run goes on after "OK"), the wait cursor,
// and the compatibility check's hooks.
#include "base/ui/qv_Dialogs.h"
#include "firebird/IBSQLScript.h"
#include "firebird/qv_Firebird.CheckSyntax.h"
#include "firebird/ui/SQLErrorMessage_Form_Unit.h"
#include "tests/support/GuiTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace vesk::firebird;
using vesk::test::ModalAnswer;
using vesk::test::saveScreenshot;

namespace {

// Installs the error window for each test and removes it afterwards. The modifier hook is static,
// so the destructor clears it too; otherwise the Ctrl+Shift faked in one test would still be held
// in the next.
struct SQLErrorWindow : ::testing::Test {
  SQLErrorWindow() { InstallSQLErrorWindow(); }
  ~SQLErrorWindow() override {
    UninstallSQLErrorWindow();
    vesk::base::Tqv_Dialogs::SetKeyboardModifiersProc(nullptr);
  }
};

} // namespace

TEST_F(SQLErrorWindow, HeadingNamesTheKindAndDetailsHoldMessageAndStatement) {
  struct Case {
    int code;
    const char *heading;
  };
  // Codes 48 and 61 have headings of their own, and 0 stands for the case that falls back to the
  // general one.
  for (const Case &c : {Case{48, "SQL-Fehler"}, Case{61, "E/A Fehler"}, Case{0, "Fehler aufgetreten"}}) {
    TSQLErrMsg window;
    window.Fill(c.code, "SELECT * FROM NIRGENDS", "Table unknown");
    EXPECT_EQ(window.Label1->text(), QString::fromUtf8(c.heading));
    EXPECT_EQ(window.Memo1->toPlainText(), QStringLiteral("Table unknown\nSELECT * FROM NIRGENDS"));
  }
  // The line break after the message stays even when there is no statement to follow it.
  TSQLErrMsg empty;
  empty.Fill(48, "", "message");
  EXPECT_EQ(empty.Memo1->toPlainText(), QStringLiteral("message\n"));
}

TEST_F(SQLErrorWindow, DetailsButtonTogglesTheMemo) {
  // The answer is set up before ShowSQLErrMsg, because its checks have to run while the window is
  // open.
  ModalAnswer ok("OK", [](QWidget *w) {
    auto *window = qobject_cast<TSQLErrMsg *>(w);
    // A failed ASSERT leaves only this lambda, not the test; it keeps the lines below from using a
    // null window.
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Fehler"));
    EXPECT_FALSE(window->Panel1->isVisible());
    EXPECT_EQ(window->Button2->text(), QStringLiteral("&Details  >>"));
    saveScreenshot(w, "dialogs", "sql-error-closed");
    QTest::mouseClick(window->Button2, Qt::LeftButton);
    EXPECT_TRUE(window->Panel1->isVisible());
    EXPECT_EQ(window->Button2->text(), QStringLiteral("&Details  <<"));
    // Lets the layout of the opened panel settle before the picture is taken.
    QApplication::processEvents();
    saveScreenshot(w, "dialogs", "sql-error-open");
    QTest::mouseClick(window->Button2, Qt::LeftButton);
    EXPECT_FALSE(window->Panel1->isVisible());
    EXPECT_EQ(window->Button2->text(), QStringLiteral("&Details  >>"));
  });
  ShowSQLErrMsg(
      48, "CREATE TABLE KUNDEN (ID INTEGER NOT NULL, NAME VARCHAR(40))",
      "Dynamic SQL Error\nSQL error code = -607\nunsuccessful metadata update\nTable KUNDEN already exists");
  EXPECT_TRUE(ok.clicked());
}

TEST_F(SQLErrorWindow, ScriptErrorOfAWorkerShowsOnTheGuiThreadAndTheRunGoesOn) {
  vesk::base::TComponent owner(nullptr);
  TIBSQLScript script(&owner);
  // The script gets no database, so even this valid statement must end in the error path.
  script.SetScriptText("SELECT 1 FROM RDB$DATABASE;");
  // Atomic because the worker sets them while the GUI thread reads them.
  std::atomic<bool> reported{false}, done{false};
  script.OnISQLException = [&](TISQLExceptionCode, int, const std::string &, const std::string &) {
    reported = true;
  };
  bool onGuiThread = false, busyCursor = false;
  QString heading;
  ModalAnswer ok("OK", [&](QWidget *w) {
    onGuiThread = QThread::currentThread() == qApp->thread();
    heading = qobject_cast<TSQLErrMsg *>(w)->Label1->text();
    busyCursor = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    // Fixes the order: the window is answered first, and only then does OnISQLException fire.
    EXPECT_FALSE(reported.load()); // the run waits for the window
  });
  std::thread worker([&] {
    script.ExecScript();
    done = true;
  });
  // qWaitFor keeps the GUI event loop running. A bare join here would block the thread that has to
  // show the window, while the worker waits for its answer.
  EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 20000));
  worker.join();
  EXPECT_TRUE(ok.clicked());
  EXPECT_TRUE(onGuiThread);
  EXPECT_TRUE(busyCursor);
  EXPECT_EQ(heading, QStringLiteral("SQL-Fehler"));
  EXPECT_TRUE(reported.load());
  // Handles events still queued for the GUI thread before the cursor is checked.
  QApplication::processEvents();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // Silent exceptions keep the window away.
  script.SilentExceptions = true;
  // Reset, so that a true value below can only come from the second run, which is made directly on
  // the GUI thread.
  reported = false;
  script.ExecScript();
  EXPECT_TRUE(reported.load());
}

TEST_F(SQLErrorWindow, CompatibilityCheckSkipsWithCtrlShiftAndShowsItsMessage) {
  int probes = 0;
  const TSyntaxProbe failing = [&](const std::string &) -> TSyntaxProbeResult {
    ++probes;
    throw std::runtime_error("refused");
  };
  // With both keys held the check reports success without a single probe.
  vesk::base::Tqv_Dialogs::SetKeyboardModifiersProc(
      [] { return Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier); });
  EXPECT_TRUE(CheckFirebirdDBSyntax(failing, false));
  EXPECT_EQ(probes, 0);

  // Shift alone is not enough to skip, so the failing probe is now asked.
  vesk::base::Tqv_Dialogs::SetKeyboardModifiersProc([] { return Qt::KeyboardModifiers(Qt::ShiftModifier); });
  QString text;
  ModalAnswer ok("OK", [&](QWidget *w) {
    auto *d = qobject_cast<vesk::base::Tqv_CustomTaskDialog *>(w);
    ASSERT_NE(d, nullptr);
    text = d->Text();
    saveScreenshot(w, "dialogs", "check-syntax-message");
  });
  // The second argument false asks for the message box instead of an exception; the result still
  // says that the check failed.
  EXPECT_FALSE(CheckFirebirdDBSyntax(failing, false));
  EXPECT_TRUE(ok.clicked());
  EXPECT_TRUE(text.startsWith(QStringLiteral("Unstimmigkeiten in der FireBird.conf gefunden,")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("RelaxedAliasChecking muss auf 1 gesetzt werden")));
}

int main(int argc, char **argv) {
  return vesk::test::runGuiTests(argc, argv);
}
