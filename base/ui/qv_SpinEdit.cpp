/*
 * Makes a line edit into an integer field whose text is the only store of the value: Value parses
 * it, SetValue limits it and writes it back. Buttons, arrow keys and the wheel all go through
 * UpClick or DownClick, which call Step and then AfterStep. Typed characters are filtered by
 * AcceptCharacter, but the range is not checked while typing; that waits for a step or for the
 * focus to leave.
 */
#include "base/ui/qv_SpinEdit.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <limits>

namespace vesk::base {

Tqv_CustomSpinEdit::Tqv_CustomSpinEdit(QWidget *parent) : QLineEdit(parent) {
  FButton = new Tqv_SpinButton(this);
  FButton->resize(style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this), 17);
  FButton->SetFocusControl(this);
  // The lambdas call the virtual methods, so a derived class that overrides a click also changes
  // the buttons.
  FButton->OnUpClick = [this] { UpClick(); };
  FButton->OnDownClick = [this] { DownClick(); };
  FButton->setCursor(Qt::ArrowCursor);
  setText(QStringLiteral("0"));
  AdjustMinimumHeight();
  PlaceButton();
}

void Tqv_CustomSpinEdit::SetEditorEnabled(bool value) {
  FEditorEnabled = value;
  setAcceptDrops(value); // a drop is a paste
}

int32_t Tqv_CustomSpinEdit::Value() const {
  bool ok = false;
  const int32_t value = text().toInt(&ok);
  // An empty text, a lone "-" and a number beyond 32 bits such as 3000000000 all fail to parse and
  // read as FMinValue.
  return ok ? value : FMinValue;
}

void Tqv_CustomSpinEdit::SetValue(int32_t value) {
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
  // not allow: 10 and 5 limit to 10..10.
  if (FMinValue != FMaxValue) value = std::clamp(value, FMinValue, std::max(FMinValue, FMaxValue));
  setText(QString::number(value));
}

void Tqv_CustomSpinEdit::SetEditText(const QString &value) {
  // setText clears the undo history and moves the caret, so an equal text is not written again.
  if (value != text()) setText(value);
}

bool Tqv_CustomSpinEdit::ValueValid() const {
  if (FMinValue == FMaxValue) return true;
  const int32_t value = Value();
  return FMinValue <= value && value <= FMaxValue;
}

void Tqv_CustomSpinEdit::Beep() {
  QApplication::beep();
}

void Tqv_CustomSpinEdit::Step(int64_t delta) {
  if (isReadOnly()) {
    Beep();
    return;
  }
  // Beyond the 32-bit range the value stops at its end instead of wrapping around.
  const int64_t next = std::clamp<int64_t>(int64_t(Value()) + delta, std::numeric_limits<int32_t>::min(),
                                           std::numeric_limits<int32_t>::max());
  // SetValue then applies the edit's own range: with a maximum of 10, a step of 5 from 9 ends at
  // 10.
  SetValue(int32_t(next));
}

void Tqv_CustomSpinEdit::AfterStep() {
  if (!FAutoSelect || (QApplication::mouseButtons() & Qt::LeftButton))
    end(false);
  else
    selectAll();
}

void Tqv_CustomSpinEdit::UpClick() {
  Step(FIncrement);
  AfterStep();
}

void Tqv_CustomSpinEdit::DownClick() {
  // Widened before negating, because the negative of the smallest 32-bit number does not fit in 32
  // bits.
  Step(-int64_t(FIncrement));
  AfterStep();
}

bool Tqv_CustomSpinEdit::AcceptCharacter(QChar c, Qt::KeyboardModifiers modifiers) {
  const bool control = c.unicode() < 0x20 || c.unicode() == 0x7F;
  bool valid;
  if (!FEditorEnabled)
    valid = control && c != QLatin1Char('\b');
  else
    valid =
        c.isDigit() || c == QLatin1Char('+') || c == QLatin1Char('-') || (control && c != QLatin1Char('\r'));
  if (!valid) {
    Beep();
    return false;
  }
  if (c == QLatin1Char('+') || c == QLatin1Char('-')) {
    if (modifiers & Qt::ShiftModifier) return false;
    const auto hasSign = [](const QString &s) {
      return s.contains(QLatin1Char('+')) || s.contains(QLatin1Char('-'));
    };
    // A second sign may go in only if the selection it replaces holds a sign: with all of "-5"
    // selected "+" is taken, with just the 5 selected it is not.
    return !hasSign(text()) || hasSign(selectedText());
  }
  return true;
}

void Tqv_CustomSpinEdit::keyPressEvent(QKeyEvent *event) {
  const Qt::KeyboardModifiers mods = event->modifiers();
  const bool keypadShift = (mods & Qt::ShiftModifier) && (mods & Qt::KeypadModifier);
  if (event->key() == Qt::Key_Up || (keypadShift && event->key() == Qt::Key_Plus)) {
    UpClick();
    return;
  }
  if (event->key() == Qt::Key_Down || (keypadShift && event->key() == Qt::Key_Minus)) {
    DownClick();
    return;
  }
  // Handled ahead of the character filter; when cutting and pasting is off, the key is swallowed.
  if (event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Cut)) {
    if (CanCutOrPaste()) QLineEdit::keyPressEvent(event);
    return;
  }
  // Must precede the filter, which refuses '\r' with a beep.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    QLineEdit::keyPressEvent(event); // the window's default button takes it
    return;
  }
  const QString typed = event->text();
  if (!typed.isEmpty() && !(mods & (Qt::ControlModifier | Qt::AltModifier)) &&
      !AcceptCharacter(typed[0], mods)) {
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void Tqv_CustomSpinEdit::focusInEvent(QFocusEvent *event) {
  QLineEdit::focusInEvent(event);
  // Coming back from a menu or another window keeps the caret and selection.
  if (event->reason() == Qt::PopupFocusReason || event->reason() == Qt::ActiveWindowFocusReason) return;
  if (FAutoSelect) {
    if (!(QApplication::mouseButtons() & Qt::LeftButton)) selectAll();
  } else {
    end(false);
  }
}

void Tqv_CustomSpinEdit::focusOutEvent(QFocusEvent *event) {
  QLineEdit::focusOutEvent(event);
  // Focus that leaves with the window or for a menu is no leaving of the edit.
  if (event->reason() == Qt::PopupFocusReason || event->reason() == Qt::ActiveWindowFocusReason) return;
  if (ValueValid()) {
    // Rewrites the text in plain form: "+007" becomes "7", and an unreadable text becomes the
    // minimum if that is in range.
    SetValue(Value());
    return;
  }
  // Waits until the running focus change is over before taking the focus back. With this as
  // context the call is dropped if the edit is destroyed, and the edit may have been hidden or
  // disabled meanwhile.
  QTimer::singleShot(0, this, [this] {
    if (!isVisible() || !isEnabled()) return;
    setFocus(Qt::OtherFocusReason);
    end(false);
  });
}

void Tqv_CustomSpinEdit::wheelEvent(QWheelEvent *event) {
  if (!hasFocus()) {
    // Without focus the wheel is left to the base class, so a surrounding scroll area can still
    // scroll.
    QLineEdit::wheelEvent(event);
    return;
  }
  if (event->angleDelta().y() > 0)
    UpClick();
  else
    DownClick();
  event->accept();
}

void Tqv_CustomSpinEdit::contextMenuEvent(QContextMenuEvent *event) {
  QPointer<QMenu> menu = createStandardContextMenu();
  if (!CanCutOrPaste())
    for (QAction *action : menu->actions())
      if (action->objectName() == QLatin1String("edit-cut") ||
          action->objectName() == QLatin1String("edit-paste"))
        action->setEnabled(false);
  // popup returns at once, so the menu has to free itself when closed.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

void Tqv_CustomSpinEdit::resizeEvent(QResizeEvent *event) {
  QLineEdit::resizeEvent(event);
  PlaceButton();
}

void Tqv_CustomSpinEdit::changeEvent(QEvent *event) {
  QLineEdit::changeEvent(event);
  if (event->type() == QEvent::FontChange) AdjustMinimumHeight();
  if (event->type() == QEvent::EnabledChange) FButton->setEnabled(isEnabled());
}

void Tqv_CustomSpinEdit::AdjustMinimumHeight() {
  const int h = QFontMetrics(font()).height();
  const int system = QFontMetrics(QApplication::font()).height();
  // A font 16 high with an application font 20 high gives 16 + 4 + 4 + 2 = 26.
  setMinimumHeight(h + std::min(h, system) / 4 + 4 + 2);
}

void Tqv_CustomSpinEdit::PlaceButton() {
  const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
  const int w = FButton->width();
  FButton->setGeometry(width() - w - frame, frame, w, std::max(0, height() - 2 * frame));
  // Keeps the text from running under the button.
  setTextMargins(0, 0, w + 2, 0);
}

} // namespace vesk::base
