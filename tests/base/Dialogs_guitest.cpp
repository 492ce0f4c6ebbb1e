// The dialog layer with real widgets, offscreen: the task dialog of every type, message objects
// through the hook, calls from a worker, time-outs, remembered answers, the interface and continued
// forms, the input and folder dialogs and the history view. Each dialog built here saves a picture.
#include "base/MessageCntr.h"
#include "base/ui/Graphics.h"
#include "base/ui/qv_Dialogs.h"
#include "platform/Dispatcher.h"
#include "platform/KeyStore.h"
#include "tests/support/GuiTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

using namespace vesk::base;
using vesk::test::ModalAnswer;
using vesk::test::saveScreenshot;

namespace {

constexpr const char *kArea = "dialogs";
// The key for stored answers and folders. The spelling matters: one test passes it in lower case
// and still finds the answer under this form.
const std::string kGuid = "{0F2C8E41-7A55-4C1B-9D3E-2B6A1F0C9E77}";

// Gives null for a null widget as well as for another class, so the result of activeModalWidget()
// can be passed in unchecked.
Tqv_CustomTaskDialog *taskDialog(QWidget *w) {
  return qobject_cast<Tqv_CustomTaskDialog *>(w);
}

QStringList buttonCaptions(Tqv_CustomTaskDialog *d) {
  QStringList out;
  for (QPushButton *b : d->Buttons())
    out << b->text();
  return out;
}

// Waits on the GUI thread (pumping) until the condition holds or 20 s pass.
template <class F> bool waitFor(F &&condition) {
  // The event loop runs while waiting, so queued calls, timers and clicks are served. False means
  // the time ran out.
  return QTest::qWaitFor(condition, 20000);
}

struct Dialogs : ::testing::Test {
  // The display name serves as the caption of dialogs without one of their own, and an empty
  // history makes its front entry belong to the running test.
  Dialogs() {
    QApplication::setApplicationDisplayName(QStringLiteral("VESK Dialogtest"));
    THistorie::Instance().Clear();
  }
  // These hooks are shared by the whole program, and the clocks refer to local variables of a
  // test. They must be gone before another test opens a dialog.
  ~Dialogs() override {
    Tqv_CustomTaskDialog::SetClock(nullptr);
    Tqv_Dialogs::SetKeyboardModifiersProc(nullptr);
    SetAutoAnswersRegistryCreate(nullptr);
    THistorie::Instance().Clear();
  }
  // Reads the front entry, where the newest one stands. Call it only after a dialog has been
  // recorded, as the list must not be empty.
  uint8_t lastAnswerKind() const { return THistorie::Instance().Items().front().fAnswerTyp; }
};

} // namespace

TEST_F(Dialogs, GuiStartInstalledTheDialogLayer) {
  // Nothing in the fixture installs the hook, so it must be in place from the start of the
  // program.
  EXPECT_TRUE(MessageDlgHookInstalled());
}

TEST_F(Dialogs, EveryTypeHasItsCaptionIconAndButtonsInTableOrder) {
  struct Case {
    TMsgDlgType type;
    const char *name, *caption;
    bool icon;
  };
  const Case cases[] = {{mtWarning, "type-warning", "Warning", true},
                        {mtError, "type-error", "Error", true},
                        {mtInformation, "type-information", "Information", true},
                        {mtConfirmation, "type-confirmation", "Confirm", true},
                        {mtCustom, "type-custom", "VESK Dialogtest", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Set up before MessageDlg, which returns only once the dialog is answered. The function runs
    // while the dialog is open, then the named button is clicked; the name is given without the
    // ampersand.
    ModalAnswer answer("No", [&](QWidget *w) {
      Tqv_CustomTaskDialog *d = taskDialog(w);
      // Leaves only this function, not the test; the result is still checked below.
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->Caption(), QString::fromUtf8(c.caption));
      EXPECT_EQ(d->IconLabel()->isVisibleTo(d), c.icon);
      EXPECT_EQ(d->UsesCustomMainIcon(), c.type == mtConfirmation); // the question icon
      // The call passes the buttons in another order, Help first, so this order comes from the
      // dialog and not from the caller.
      EXPECT_EQ(buttonCaptions(d), (QStringList{"&Yes", "&No", "Cancel", "&Help"}));
      EXPECT_EQ(d->DefaultButton()->text(), QStringLiteral("&Yes"));
      EXPECT_EQ(d->Title(), QString::fromUtf8("Die Sicherung ist fertig"));
      saveScreenshot(w, kArea, c.name);
    });
    const int result = Tqv_Dialogs::MessageDlg(
        "Die Sicherung ist fertig", "Soll die Sicherung jetzt geprüft werden?\rDas dauert einige Minuten.",
        c.type, {mbHelp, mbCancel, mbNo, mbYes}, 0);
    // Without this check a dialog that never appeared would skip all the expectations in the
    // function unnoticed.
    EXPECT_TRUE(answer.clicked());
    EXPECT_EQ(result, mrNo);
    EXPECT_EQ(lastAnswerKind(), atDialog);
  }
}

TEST_F(Dialogs, ShowMessageHasTheApplicationTitleNoHeadingNoIconOneOk) {
  ModalAnswer answer("OK", [](QWidget *w) {
    Tqv_CustomTaskDialog *d = taskDialog(w);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Caption(), QStringLiteral("VESK Dialogtest"));
    EXPECT_TRUE(d->Title().isEmpty());
    EXPECT_FALSE(d->IconLabel()->isVisibleTo(d));
    EXPECT_EQ(buttonCaptions(d), QStringList{"OK"});
    saveScreenshot(w, kArea, "ShowMessage");
  });
  EXPECT_EQ(Tqv_Dialogs::ShowMessage("Die Einstellungen wurden gespeichert."), mrOk);
  EXPECT_TRUE(answer.clicked());
}

TEST_F(Dialogs, MessageObjectShowsItselfThroughTheHook) {
  TComponent owner(nullptr);
  TMessageList list(&owner);
  // The placeholder is filled by MessageDlgFmt below: {0} gives "Der Port 0 ist ungültig."
  TMessageObject *mo = list.Add("Der Port %d ist ungültig.");
  // An empty title with mtWarning: caption and heading "Warning", the text as content.
  ModalAnswer warn("OK", [](QWidget *w) {
    Tqv_CustomTaskDialog *d = taskDialog(w);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Caption(), QStringLiteral("Warning"));
    EXPECT_EQ(d->Title(), QStringLiteral("Warning"));
    EXPECT_EQ(d->Text(), QString::fromUtf8("Der Port 0 ist ungültig."));
  });
  EXPECT_EQ(mo->MessageDlgFmt({0}, mtWarning, {mbOK}, 0), mrOk);
  EXPECT_TRUE(warn.clicked());

  // Yes and No: Yes is the default.
  mo->SetText("Verbindung trennen?");
  // The same object is used again, now with a title of its own, so the next dialog is built from
  // the changed text.
  mo->SetTitle("Verbindung");
  ModalAnswer yesNo(
      "No", [](QWidget *w) { EXPECT_EQ(taskDialog(w)->DefaultButton()->text(), QStringLiteral("&Yes")); });
  EXPECT_EQ(mo->MessageDlg(mtConfirmation, {mbYes, mbNo}, 0), mrNo);
  EXPECT_TRUE(yesNo.clicked());
}

TEST_F(Dialogs, WorkersCallGetsTheClickOfTheGuiThread) {
  // The value -1 stands for "no answer yet". It is atomic because the worker writes it while this
  // thread polls it.
  std::atomic<int> result{-1};
  std::thread worker([&] {
    result = Tqv_Dialogs::MessageDlg("Vom Arbeitsthread", mtInformation, {mbRetry, mbCancel}, 0);
  });
  // May be set up after the worker has started: the dialog belongs to this thread and cannot open
  // before the wait below runs the event loop.
  ModalAnswer answer("Retry", [](QWidget *w) { EXPECT_EQ(w->thread(), qApp->thread()); });
  // Must come before join(). The worker is blocked until the dialog is answered here, so joining
  // first would leave both threads waiting for each other.
  EXPECT_TRUE(waitFor([&] { return result.load() != -1; }));
  worker.join();
  EXPECT_EQ(result.load(), mrRetry);
  EXPECT_TRUE(answer.clicked());
}

TEST_F(Dialogs, ShortTimeOutAnswersWithTheDefaultButtonWithoutBar) {
  // A clock set by hand makes the time-out exact. It starts at 1000, so an implementation that
  // takes the reading itself for the elapsed time would fail.
  std::atomic<int64_t> now{1000};
  Tqv_CustomTaskDialog::SetClock([&] { return now.load(); });
  bool checked = false;
  // Fires inside the dialog's own event loop, as MessageDlg blocks this thread until the answer.
  QTimer::singleShot(50, qApp, [&] {
    Tqv_CustomTaskDialog *d = taskDialog(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->ProgressBarVisible());
    // The call passes " Kurz ", so the blanks at both ends are removed.
    EXPECT_EQ(d->Text(), QStringLiteral("Kurz"));
    now = 1000 + 499;
    // 499 of 500 ms have passed, so this tick must leave the dialog open.
    d->TimerTick(); // not yet
    EXPECT_TRUE(d->isVisible());
    // Only the clock moves on. The dialog's own timer has to notice the 501 ms and answer.
    now = 1000 + 501; // the next timer event answers
    checked = true;
  });
  EXPECT_EQ(Tqv_Dialogs::MessageDlg("", " Kurz ", mtInformation, {mbOK, mbCancel}, 0, {}, {}, 500), mrOk);
  // Shows that the timer function ran to its end and was not left early by the ASSERT.
  EXPECT_TRUE(checked);
  EXPECT_EQ(lastAnswerKind(), atTimeOut);
}

TEST_F(Dialogs, LongTimeOutCountsDownOnTheBarAndInTheText) {
  std::atomic<int64_t> now{0};
  Tqv_CustomTaskDialog::SetClock([&] { return now.load(); });
  std::vector<int> positions;
  QTimer::singleShot(50, qApp, [&] {
    Tqv_CustomTaskDialog *d = taskDialog(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    // 3000 ms bring the bar; the 500 ms of the test before do not.
    EXPECT_TRUE(d->ProgressBarVisible());
    positions.push_back(d->ProgressBar()->value());
    // The notice follows the text after an empty line and names the seconds left and the default
    // button, without its ampersand.
    EXPECT_EQ(d->Text(),
              QString::fromUtf8("Die Datenbank wird geschlossen.\r\rDiese Meldung wird in 3 Sekunden "
                                "automatisch mit \"Yes\" beantwortet."));
    saveScreenshot(d, kArea, "timeout-bar");
    now = 1500;
    d->TimerTick();
    positions.push_back(d->ProgressBar()->value());
    now = 3000;
    d->TimerTick();
    positions.push_back(d->ProgressBar()->value());
    // At exactly 3000 the bar stands at 0 and can still be read. The clock goes one past the limit
    // before the tick that ends the dialog.
    now = 3001;
    d->TimerTick();
  });
  EXPECT_EQ(Tqv_Dialogs::MessageDlg("Schließen", "Die Datenbank wird geschlossen.", mtConfirmation,
                                    {mbYes, mbNo}, 0, {}, {}, 3000),
            mrYes);
  // The bar shows the share of time left: at 1500 of 3000 ms it is 50 percent.
  EXPECT_EQ(positions, (std::vector<int>{100, 50, 0}));
  EXPECT_EQ(lastAnswerKind(), atTimeOut);
}

struct RememberedAnswers : Dialogs {
  // Declared before `store`, whose options take its path. Each test gets a directory of its own
  // and so starts without stored answers.
  vesk::test::TempDir tmp{"vesk-dialog-answers"};
  std::shared_ptr<vesk::platform::KeyStore> store = std::make_shared<vesk::platform::KeyStore>(
      vesk::platform::Hive::User, vesk::platform::KeyStoreOptions{tmp.path(), {}});
  // From here on dialogs with a GUID look up and keep their answers in `store`, where tests can
  // read and write them directly. The base class takes the hook away again.
  RememberedAnswers() { SetAutoAnswersRegistryCreate(MakeAutoAnswersRegistryCreate(store)); }
};

TEST_F(RememberedAnswers, StoredButtonAnswersUnseenOtherValuesAndShiftShowTheDialog) {
  store->WriteInt32(kAutoAnswersKey, kGuid, mrNo);
  // Unseen: no dialog is answered here, and the call returns at once.
  EXPECT_EQ(Tqv_Dialogs::MessageDlg("Frage", "Löschen?", mtConfirmation, {mbYes, mbNo}, 0, kGuid), mrNo);
  EXPECT_EQ(lastAnswerKind(), atAutoAnswer);

  // A stored value that is no button of this dialog is ignored.
  {
    // The stored mrNo is still there, but this dialog has only OK and Cancel. Answering it with
    // the box unchecked may drop the value, so it is written again before the next case.
    ModalAnswer answer("OK");
    EXPECT_EQ(Tqv_Dialogs::MessageDlg("Frage", "Weiter?", mtInformation, {mbOK, mbCancel}, 0, kGuid), mrOk);
    EXPECT_TRUE(answer.clicked());
  }
  // Shift held down shows the dialog anyway (and an unchecked box removes the stored answer).
  store->WriteInt32(kAutoAnswersKey, kGuid, mrNo);
  // Stands in for the keyboard, so no key has to be held down.
  Tqv_Dialogs::SetKeyboardModifiersProc([] { return Qt::KeyboardModifiers(Qt::ShiftModifier); });
  {
    ModalAnswer answer("Yes");
    EXPECT_EQ(Tqv_Dialogs::MessageDlg("Frage", "Löschen?", mtConfirmation, {mbYes, mbNo}, 0, kGuid), mrYes);
    EXPECT_TRUE(answer.clicked());
  }
  // Answered with the box unchecked, the dialog forgets the old mrNo and does not store the new
  // mrYes.
  EXPECT_FALSE(store->ValueExists(kAutoAnswersKey, kGuid));
}

TEST_F(RememberedAnswers, CheckedBoxStoresTheAnswerAndTheFirstOneShowsTheHintOnce) {
  ModalAnswer answer("No", [](QWidget *w) {
    Tqv_CustomTaskDialog *d = taskDialog(w);
    ASSERT_NE(d->VerificationBox(), nullptr);
    EXPECT_TRUE(d->VerificationBox()->isVisible());
    EXPECT_EQ(d->VerificationBox()->text(), QStringLiteral("Dialog immer genauso beantworten."));
    // Checked before the click, because the state of the box when the dialog closes decides
    // whether the answer is stored.
    d->VerificationBox()->setChecked(true);
    saveScreenshot(w, kArea, "verification-box");
  });
  EXPECT_EQ(Tqv_Dialogs::MessageDlg("Frage", "Protokoll löschen?", mtConfirmation, {mbYes, mbNo}, 0,
                                    "{0f2c8e41-7a55-4c1b-9d3e-2b6a1f0c9e77}"),
            mrNo);
  // The call used the GUID in lower case, yet the answer is found under the upper-case form.
  EXPECT_EQ(store->ReadInt32(kAutoAnswersKey, kGuid), mrNo);

  // The hint comes queued, once.
  QString hintText;
  // Set up only now, as the hint opens from the event queue after MessageDlg has returned and the
  // wait below pumps it.
  ModalAnswer hint("OK", [&](QWidget *w) {
    hintText = taskDialog(w)->Title();
    saveScreenshot(w, kArea, "autoanswer-hint");
  });
  EXPECT_TRUE(waitFor([&] { return hint.clicked(); }));
  EXPECT_EQ(hintText, QStringLiteral("Hinweis"));

  // A second stored answer shows no hint.
  ModalAnswer second("Yes", [](QWidget *w) { taskDialog(w)->VerificationBox()->setChecked(true); });
  // Needs another GUID: with the first one the stored answer would come back and no dialog would
  // open.
  Tqv_Dialogs::MessageDlg("Frage", "Andere?", mtConfirmation, {mbYes, mbNo}, 0,
                          "{1F2C8E41-7A55-4C1B-9D3E-2B6A1F0C9E77}");
  EXPECT_TRUE(second.clicked());
  // Gives a queued hint time to open, so that its absence means something.
  QTest::qWait(200);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  // Just the two answers; the hint leaves no value of its own under this key.
  EXPECT_EQ(store->ValueNames(kAutoAnswersKey).size(), 2u);
}

TEST_F(Dialogs, InterfaceFormReportsItsResultAndClosesFromAWorker) {
  std::shared_ptr<Iqv_DialogInterface> first =
      Tqv_Dialogs::MessageDlgInterface("Beobachtet", "Läuft.", mtInformation, {mbOK, mbCancel}, 0, 0, 0);
  // Unlike MessageDlg the call returns while the form is open, and the shared pointer is used to
  // watch it.
  EXPECT_TRUE(first->Visible());
  int heard = 0;
  // Set after the form is open, yet in time: no events run between the two calls, so no click can
  // come first.
  first->SetResultCallback([&](Iqv_DialogInterface &d) { heard = d.Result(); });
  {
    ModalAnswer ok("OK");
    EXPECT_TRUE(waitFor([&] { return !first->Visible(); }));
  }
  EXPECT_EQ(first->Result(), mrOk);
  // The callback reads Result() itself, so the result must be set before it is called.
  EXPECT_EQ(heard, mrOk);

  // CloseDialog from a worker clicks the button on the GUI thread; a late one does nothing.
  std::shared_ptr<Iqv_DialogInterface> second = Tqv_Dialogs::MessageDlgInterface(
      "Beobachtet", "Wird geschlossen.", mtWarning, {mbOK, mbCancel}, 0, 0, 0);
  // The dialog runs in its own event loop: the worker starts from a timer while it is open.
  std::thread closer;
  QTimer::singleShot(100, qApp, [&] {
    EXPECT_NE(taskDialog(QApplication::activeModalWidget()), nullptr);
    closer = std::thread([&] { second->CloseDialog(mrCancel); });
  });
  // Pumps until the worker's request has been carried out here. Only that thread closes this form,
  // so it has been started by the time it is joined.
  EXPECT_TRUE(waitFor([&] { return !second->Visible(); }));
  closer.join();
  EXPECT_EQ(second->Result(), mrCancel);
  // The form already has its answer: mrOk is ignored and the earlier mrCancel comes back.
  std::thread late([&] { EXPECT_EQ(second->CloseDialog(mrOk), mrCancel); });
  // Joins without running the event loop, so a late CloseDialog must return without help from this
  // thread.
  late.join();
  EXPECT_EQ(second->CloseDialog(mrOk), mrCancel);

  // Its time-out clicks the named button.
  std::shared_ptr<Iqv_DialogInterface> timed =
      Tqv_Dialogs::MessageDlgInterface("", "Gleich weg.", mtInformation, {mbOK, mbCancel}, 0, 100, mrCancel);
  // Here the real clock runs for 100 ms. The answer is the button named in the call, Cancel,
  // although OK comes first.
  EXPECT_TRUE(waitFor([&] { return !timed->Visible(); }));
  EXPECT_EQ(timed->Result(), mrCancel);
}

TEST_F(Dialogs, ContinuedFormCallsBackInAClampedInterval) {
  // The interval is held between 10 and 5000 ms.
  EXPECT_EQ(Tqv_Dialogs::ContinuedInterval(1), 10);
  EXPECT_EQ(Tqv_Dialogs::ContinuedInterval(60000), 5000);
  for (auto [asked, used] : {std::pair{1, 10}, std::pair{60000, 5000}}) {
    int firstCalls = 0, laterCalls = 0, interval = 0;
    // The timer is found by its object name, so that name is part of what this test relies on. If
    // it is missing, `interval` stays 0 and the check below fails.
    ModalAnswer answer(
        "OK",
        [&](QWidget *w) {
          if (auto *t = w->findChild<QTimer *>(QStringLiteral("qv_ContinuedTimer"))) interval = t->interval();
        },
        std::chrono::seconds(20));
    const int result = Tqv_Dialogs::MessageDlgCallbackContinued(
        "", "Bitte warten", mtInformation, {mbOK}, 0, mbOK,
        [&](Tqv_CustomTaskDialog &, bool first) { ++(first ? firstCalls : laterCalls); }, asked);
    EXPECT_EQ(result, mrOk);
    // The flag is true for one call only. Later calls are counted but not checked, as their number
    // depends on the time the dialog stays open.
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(interval, used);
  }
  // With a 10 ms period the callback repeats while the dialog is open.
  int calls = 0;
  QTimer::singleShot(300, qApp, [] {
    if (auto *d = taskDialog(QApplication::activeModalWidget())) d->ClickButton(d->Buttons().front());
  });
  Tqv_Dialogs::MessageDlgCallbackContinued(
      "", "Zählt", mtInformation, {mbOK}, 0, mbOK, [&](Tqv_CustomTaskDialog &, bool) { ++calls; }, 1);
  // 300 ms at 10 ms would allow about 30 calls; asking for 5 leaves room for a slow machine.
  EXPECT_GE(calls, 5);
}

TEST_F(Dialogs, InputQueryKeepsTheValueWhenCancelledAndTakesTheEditOnOk) {
  // Goes in as the text offered and comes back as the answer, so the second call again starts from
  // "alt".
  QString value = QStringLiteral("alt");
  {
    ModalAnswer cancel("Cancel", [](QWidget *w) {
      auto *edit = w->findChild<QLineEdit *>();
      ASSERT_NE(edit, nullptr);
      EXPECT_EQ(edit->selectedText(), QStringLiteral("alt"));
      EXPECT_EQ(edit->maxLength(), 255);
      // Changes the edit before cancelling, so the test can tell a value left alone from one that
      // was never edited.
      edit->setText(QStringLiteral("verworfen"));
      saveScreenshot(w, kArea, "InputQuery");
    });
    EXPECT_FALSE(
        Tqv_Dialogs::InputQuery(QStringLiteral("Alias"), QStringLiteral("Name der Datenbank:"), value));
    EXPECT_TRUE(cancel.clicked());
  }
  EXPECT_EQ(value, QStringLiteral("alt"));
  ModalAnswer ok("OK", [](QWidget *w) {
    // Dialog units: OK at 38 units, Cancel at 92 units, both 50 units wide.
    auto buttons = w->findChildren<QPushButton *>();
    // Fatal, since both buttons are accessed by index below. The list follows the order of
    // creation, and the first must stand to the left.
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_LT(buttons[0]->x(), buttons[1]->x());
    EXPECT_EQ(buttons[0]->width(), buttons[1]->width());
    EXPECT_GT(w->width(), buttons[1]->geometry().right());
    w->findChild<QLineEdit *>()->setText(QStringLiteral("neu"));
  });
  EXPECT_TRUE(Tqv_Dialogs::InputQuery(QStringLiteral("Alias"), QStringLiteral("Name der Datenbank:"), value));
  EXPECT_EQ(value, QStringLiteral("neu"));
}

TEST_F(RememberedAnswers, SelectDirectoryStartsInTheKeptFolderAndKeepsTheChoice) {
  const std::filesystem::path folder = tmp.path() / "sicherungen";
  // The folder must exist, because a kept one that is gone is not used as a starting point.
  std::filesystem::create_directories(folder);
  store->WriteString(kAutoAnswersKey, kGuid, folder.string());
  std::string chosen;
  ModalAnswer select("Auswählen", [&](QWidget *w) {
    auto *dialog = qobject_cast<QFileDialog *>(w);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Sicherungsordner"));
    EXPECT_EQ(dialog->directory().absolutePath(), QString::fromStdString(folder.string()));
    saveScreenshot(w, kArea, "SelectDirectory");
  });
  EXPECT_TRUE(Tqv_Dialogs::SelectDirectory(chosen, kGuid, QStringLiteral("Sicherungsordner")));
  EXPECT_TRUE(select.clicked());
  // Written without a slash at the end, the path comes back with one and is stored in that form.
  EXPECT_EQ(chosen, folder.string() + "/");
  EXPECT_EQ(store->ReadString(kAutoAnswersKey, kGuid), folder.string() + "/");

  // A kept folder that is gone counts as none; cancelling changes nothing.
  store->WriteString(kAutoAnswersKey, kGuid, (tmp.path() / "weg").string());
  std::string none;
  ModalAnswer cancel("Cancel");
  // Cancelling returns false and leaves the caller's string as it was.
  EXPECT_FALSE(Tqv_Dialogs::SelectDirectory(none, kGuid, QStringLiteral("Sicherungsordner")));
  EXPECT_TRUE(none.empty());
}

TEST_F(Dialogs, HistoryViewListsTheDialogsAndKeepsEverythingWhileOpen) {
  QWidget owner;
  owner.resize(720, 360);
  THistorieFrame *view = CreateHistorieView(&owner);
  int heard = 0;
  // Collect() rebuilds the text of the view, so the memo read below is as new as the last notice.
  view->fOnChangeHistorie = [&](THistorieFrame &sender) {
    EXPECT_EQ(QThread::currentThread(), qApp->thread());
    ++heard;
    sender.Collect();
  };
  ModalAnswer answer("Yes");
  Tqv_Dialogs::MessageDlg("Sicherung", "Jetzt sichern?\rDie Datenbank bleibt offen.", mtConfirmation,
                          {mbYes, mbNo}, 0);
  // Only records an entry; no dialog opens. The title is empty and 9 is no known result, which
  // gives "Unbekannt 9" below.
  Tqv_Dialogs::AddToHistoryStack("", "Ohne Antwort", mtCustom, {}, mbAbort, "", atNotShown, 9);
  // One notice for each of the two entries. They arrive through the event queue, so the loop has
  // to run.
  EXPECT_TRUE(waitFor([&] { return heard >= 2; }));
  const QStringList lines = view->Memo()->toPlainText().split(QLatin1Char('\n'));
  ASSERT_GE(lines.size(), 9);
  EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" MessageDlg"))) << lines[0].toStdString();
  // An empty title gets no line, so the indented text follows the heading directly.
  EXPECT_EQ(lines[1], QStringLiteral("  Ohne Antwort"));
  EXPECT_EQ(lines[2], QStringLiteral("Unbekannt 9"));
  EXPECT_EQ(lines[3], QString(73, QChar(0x2014)));
  EXPECT_TRUE(lines[4].endsWith(QStringLiteral(" MessageDlg Dialog")));
  EXPECT_EQ(lines[5], QStringLiteral("Sicherung"));
  EXPECT_EQ(lines[6], QStringLiteral("  Jetzt sichern?"));
  EXPECT_EQ(lines[8], QStringLiteral("mrYes"));
  EXPECT_TRUE(view->Memo()->isReadOnly());
  owner.show();
  saveScreenshot(&owner, kArea, "history");

  // With the view open the history grows past 1001; without it, it is cut back.
  for (int i = 0; i < 1001; ++i)
    Tqv_Dialogs::AddToHistoryStack("", "x", mtCustom, {}, mbAbort, "", atDialog, 1);
  // The 2 entries from above and 1001 new ones; nothing is dropped while a view exists.
  EXPECT_EQ(THistorie::Instance().Count(), 1003u);
  // The view is gone before the next entry is added, so adding that one cuts 1004 entries back to
  // 1001.
  delete view;
  Tqv_Dialogs::AddToHistoryStack("", "y", mtCustom, {}, mbAbort, "", atDialog, 1);
  EXPECT_EQ(THistorie::Instance().Count(), 1001u);
  QTest::qWait(20); // the queued notice of the deleted view finds nothing
}

TEST_F(Dialogs, CustomIconsAndLongContent) {
  // A PNG as main icon; a content of 5000 characters without blanks gets one break after 4098.
  TPngImage png(32, 32, true);
  png.Image().fill(QColor(0, 120, 215, 255));
  ModalAnswer answer("OK", [](QWidget *w) {
    Tqv_CustomTaskDialog *d = taskDialog(w);
    // An information dialog uses no custom main icon by default, so this can only come from the
    // PNG.
    EXPECT_TRUE(d->UsesCustomMainIcon());
    // The break comes after 4098 characters and the remaining 902 need no other, hence the count
    // of one.
    EXPECT_EQ(d->Text().indexOf(QLatin1Char('\r')), 4098);
    EXPECT_EQ(d->Text().count(QLatin1Char('\r')), 1);
  });
  Tqv_Dialogs::MessageDlg("Lang", std::string(5000, 'x'), mtInformation, {mbOK}, 0, {}, {}, 0,
                          [&](Tqv_CustomTaskDialog &d) { EXPECT_TRUE(d.IconFromPng(&png)); });
  EXPECT_TRUE(answer.clicked());
}

int main(int argc, char **argv) {
  return vesk::test::runGuiTests(argc, argv);
}
