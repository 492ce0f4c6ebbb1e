// The spin edit as the user types, pastes, steps and leaves it, offscreen with QTest.
#include "base/ui/QIR_SpinEdit.h"
#include "tests/support/GuiTestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <climits>

using namespace vesk::base;

namespace {

// Replaces the beep with a counter, so that a test can check how many inputs were refused.
struct CountingSpinEdit : TQIR_SpinEdit {
  int beeps = 0;
  using TQIR_SpinEdit::TQIR_SpinEdit;
  void Beep() override { ++beeps; }
};

// Holds the spin edit and a second edit that can take the focus from it. Both are children of
// window, which deletes them, so the fixture frees nothing itself.
struct SpinEdit : ::testing::Test {
  QWidget window;
  CountingSpinEdit *spin;
  QLineEdit *other;
  SpinEdit() {
    auto *layout = new QVBoxLayout(&window);
    spin = new CountingSpinEdit(&window);
    other = new QLineEdit(&window);
    layout->addWidget(spin);
    layout->addWidget(other);
    window.resize(220, 90);
    window.show();
    window.activateWindow();
    // Key input and focus need an active window, so the constructor waits for both. EXPECT is used
    // because the ASSERT macros return from the function, which a constructor does not allow.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    spin->setFocus();
    EXPECT_TRUE(QTest::qWaitFor([this] { return spin->hasFocus(); }));
  }
  // Clears the text with Backspace and types the new one key by key, so that the input passes the
  // edit's own key handling, which setText would bypass.
  void retype(const QString &text) {
    spin->setFocus(Qt::TabFocusReason);
    spin->selectAll();
    QTest::keyClick(spin, Qt::Key_Backspace);
    QTest::keyClicks(spin, text);
  }
  // Moves the focus to the other edit and lets pending work run.
  void leave() {
    other->setFocus(Qt::TabFocusReason);
    QTest::qWait(20);
  }
};

} // namespace

TEST_F(SpinEdit, TypingTable) {
  struct Case {
    const char *name;
    const char *start;
    bool selectSign; // select the text's sign before typing
    const char *typed;
    Qt::KeyboardModifiers modifiers;
    const char *text;
    // Refused letters, blanks and dots count one beep each, so " ." gives 2. A sign that is
    // dropped in these rows counts none.
    int beeps;
  } cases[] = {
      {"a letter is dropped with a beep", "", false, "12a", Qt::NoModifier, "12", 1},
      {"a sign at the start", "", false, "-5", Qt::NoModifier, "-5", 0},
      {"a second sign is dropped", "-5", false, "-", Qt::NoModifier, "-5", 0},
      {"a plus after a minus is dropped", "-5", false, "+", Qt::NoModifier, "-5", 0},
      {"a selected sign is replaced", "-5", true, "+", Qt::NoModifier, "+5", 0},
      {"a sign with Shift held is dropped", "", false, "-", Qt::ShiftModifier, "", 0},
      {"blanks and dots are refused", "1", false, " .", Qt::NoModifier, "1", 2},
  };
  for (const auto &c : cases) {
    spin->beeps = 0;
    spin->setText(QString::fromUtf8(c.start));
    // Puts the caret behind the text without selecting anything. A sign typed after "-5" therefore
    // meets an existing sign, unless the next line selects that sign to be replaced.
    spin->end(false);
    if (c.selectSign) spin->setSelection(0, 1);
    QTest::keyClicks(spin, QString::fromUtf8(c.typed), c.modifiers);
    EXPECT_EQ(spin->text().toStdString(), std::string(c.text)) << c.name;
    EXPECT_EQ(spin->beeps, c.beeps) << c.name;
  }
  spin->SetEditorEnabled(false);
  spin->setText(QStringLiteral("7"));
  spin->end(false);
  spin->beeps = 0;
  // Three keys in all, "3", "-" and Backspace, hence three beeps. With the editor off a sign beeps
  // as well, unlike in the table above.
  QTest::keyClicks(spin, QStringLiteral("3-"));
  QTest::keyClick(spin, Qt::Key_Backspace);
  EXPECT_EQ(spin->text(), QStringLiteral("7")) << "with the editor off nothing is typed";
  EXPECT_EQ(spin->beeps, 3);
}

TEST_F(SpinEdit, PastedTextReadsAsMinValueAndIsReplacedOnLeaving) {
  spin->SetMinValue(3);
  spin->SetMaxValue(9);
  QApplication::clipboard()->setText(QStringLiteral("abc"));
  spin->selectAll();
  QTest::keySequence(spin, QKeySequence::Paste);
  EXPECT_EQ(spin->text(), QStringLiteral("abc"));
  // While the edit has the focus the pasted text stays as it is, and only the value read from it
  // falls back to the minimum of 3. The text itself changes on leaving.
  EXPECT_EQ(spin->Value(), 3);
  leave();
  EXPECT_TRUE(other->hasFocus());
  EXPECT_EQ(spin->text(), QStringLiteral("3"));

  struct Case {
    bool editorEnabled, readOnly;
  } refused[] = {{false, false}, {true, true}};
  // The clipboard still holds "abc" from above, so a paste that got through would show it, and a
  // cut would leave the text empty. Either state alone, editor off or read-only, has to stop both.
  for (const auto &c : refused) {
    spin->SetEditorEnabled(c.editorEnabled);
    spin->setReadOnly(c.readOnly);
    spin->setText(QStringLiteral("5"));
    spin->setFocus();
    spin->selectAll();
    QTest::keySequence(spin, QKeySequence::Paste);
    QTest::keySequence(spin, QKeySequence::Cut);
    EXPECT_EQ(spin->text(), QStringLiteral("5")) << c.editorEnabled << c.readOnly;
  }
}

TEST_F(SpinEdit, EqualLimitsAcceptAnyInteger) {
  // No limits are set in this test. Minimum and maximum are then equal, which stands for no limit
  // and not for a range of one value.
  spin->SetValue(123456);
  EXPECT_EQ(spin->text(), QStringLiteral("123456"));
  retype(QStringLiteral("-99999"));
  EXPECT_EQ(spin->Value(), -99999);
  spin->UpClick();
  EXPECT_EQ(spin->Value(), -99998);
  // One step up from here would overflow an int, so the step has to stop at the limit.
  spin->SetValue(INT_MAX);
  spin->UpClick();
  EXPECT_EQ(spin->Value(), INT_MAX) << "no wrap-around at the end of the range";
  leave();
  EXPECT_TRUE(other->hasFocus());
}

TEST_F(SpinEdit, AValueBelowTheRangeKeepsTheFocus) {
  spin->SetMinValue(20);
  spin->SetMaxValue(2147483647);
  // 5 lies below the minimum but can be the start of a valid number, so typing it is allowed and
  // the range is checked on leaving. As the caret returns behind the 5, the "0" typed next makes
  // it 50, which may leave.
  retype(QStringLiteral("5"));
  leave();
  EXPECT_TRUE(spin->hasFocus()) << "5 is outside 20..2147483647";
  EXPECT_EQ(spin->cursorPosition(), 1) << "caret at the end";
  EXPECT_EQ(spin->text(), QStringLiteral("5"));
  QTest::keyClicks(spin, QStringLiteral("0"));
  leave();
  EXPECT_TRUE(other->hasFocus());
  EXPECT_EQ(spin->Value(), 50);
  retype(QStringLiteral("+0042"));
  leave();
  EXPECT_EQ(spin->text(), QStringLiteral("42")) << "a valid value is written back as plain text";
}

TEST_F(SpinEdit, StepsByKeysButtonsAndWheel) {
  spin->SetMinValue(0);
  spin->SetMaxValue(10);
  spin->SetIncrement(3);
  // With an increment of 3 the keys lead from 4 to 7 and 10, then Down to 7 and Shift with the
  // keypad's minus to 4. Shift with the keypad's plus goes back to 7.
  spin->SetValue(4);
  QTest::keyClick(spin, Qt::Key_Up);
  EXPECT_EQ(spin->Value(), 7);
  EXPECT_EQ(spin->selectedText(), QStringLiteral("7")) << "AutoSelect selects the stepped value";
  QTest::keyClick(spin, Qt::Key_Up);
  EXPECT_EQ(spin->Value(), 10) << "limited to the range";
  QTest::keyClick(spin, Qt::Key_Down);
  QTest::keyClick(spin, Qt::Key_Minus, Qt::ShiftModifier | Qt::KeypadModifier);
  EXPECT_EQ(spin->Value(), 4);
  QTest::keyClick(spin, Qt::Key_Plus, Qt::ShiftModifier | Qt::KeypadModifier);
  EXPECT_EQ(spin->text(), QStringLiteral("7")) << "Shift with the keypad's plus steps and types nothing";

  spin->SetAutoSelect(false);
  // The focus is moved away first, so that the check after the click proves that the button
  // brought it back.
  other->setFocus();
  QTest::mouseClick(spin->Button()->DownButton(), Qt::LeftButton);
  EXPECT_EQ(spin->Value(), 4);
  EXPECT_TRUE(spin->hasFocus()) << "pressing a button gives the edit the focus";

  // An angle delta of 120 is one notch of a common wheel, and here it makes one step, 4 to 7. The
  // event is sent straight to the edit, so it arrives there even when the other edit has the
  // focus.
  QWheelEvent up(QPointF(5, 5), spin->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                 Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(spin, &up);
  EXPECT_EQ(spin->Value(), 7);
  EXPECT_EQ(spin->cursorPosition(), 1) << "without AutoSelect the caret goes to the end";
  other->setFocus();
  QApplication::sendEvent(spin, &up);
  EXPECT_EQ(spin->Value(), 7) << "the wheel steps only a focused edit";
}

TEST_F(SpinEdit, ReadOnlyStepsOnlyBeep) {
  // The value is set before the edit becomes read-only. Key, method call and mouse button then
  // each try one step, and each attempt beeps once and leaves the 5 alone.
  spin->SetValue(5);
  spin->setReadOnly(true);
  QTest::keyClick(spin, Qt::Key_Up);
  spin->DownClick();
  QTest::mouseClick(spin->Button()->UpButton(), Qt::LeftButton);
  EXPECT_EQ(spin->Value(), 5);
  EXPECT_EQ(spin->beeps, 3);
}

TEST_F(SpinEdit, ButtonsRepeatAfter400ThenEvery100Ms) {
  for (Tqv_TimerSpeedButton *b : {spin->Button()->UpButton(), spin->Button()->DownButton()}) {
    EXPECT_TRUE(b->autoRepeat());
    EXPECT_EQ(b->autoRepeatDelay(), 400);
    EXPECT_EQ(b->autoRepeatInterval(), 100);
    EXPECT_EQ(b->TimeBtnState(), unsigned(tbAllowTimer));
  }
  Tqv_TimerSpeedButton plain;
  EXPECT_FALSE(plain.autoRepeat()) << "without tbAllowTimer a button does not repeat";
  // Held down, the button keeps stepping; released, it stops.
  spin->SetValue(0);
  QTest::mousePress(spin->Button()->UpButton(), Qt::LeftButton);
  // One press alone cannot reach 2, so at least one repeat must have run. The limit of 3000 ms is
  // far above the delay of 400 ms and leaves room for a slow machine.
  EXPECT_TRUE(QTest::qWaitFor([this] { return spin->Value() >= 2; }, 3000));
  QTest::mouseRelease(spin->Button()->UpButton(), Qt::LeftButton);
  // Read after the release, so that a step made by the release itself does not count as an error.
  // The 300 ms that follow cover three repeat intervals, enough for a timer that still runs to
  // show.
  const int released = spin->Value();
  QTest::qWait(300);
  EXPECT_EQ(spin->Value(), released);
}

TEST_F(SpinEdit, Gallery) {
  spin->SetValue(1234);
  spin->resize(120, spin->height());
  // Gives the button its pressed look for the picture without a click, so the value stays 1234. It
  // is taken back before the geometry is checked.
  spin->Button()->UpButton()->setDown(true);
  vesk::test::saveScreenshot(&window, "controls", "spin-edit");
  spin->Button()->UpButton()->setDown(false);
  // QRect::right() is the last column inside the rectangle, x + width - 1. The button thus ends
  // directly inside the edit's frame, which explains the -1 here.
  EXPECT_EQ(spin->Button()->geometry().right(),
            spin->width() - 1 - spin->style()->pixelMetric(QStyle::PM_DefaultFrameWidth));
}

int main(int argc, char **argv) {
  return vesk::test::runGuiTests(argc, argv);
}
