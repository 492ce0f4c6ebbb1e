/*
 * Implements a push button that can repeat while it is held, and a widget that stacks two of them
 * as up and down arrows. The widget installs itself as painter, press listener and click listener
 * of both buttons, so a click reaches OnUpClick or OnDownClick by the same path whether it comes
 * from the mouse, a repeat or a key. FFocusedButton remembers the arrow that the space key
 * triggers, and the tbFocusRect bit moves with it while the widget has the focus.
 */
#include "base/ui/qv_TimerSpeedButton.h"

#include "base/ui/HandlerGuard.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QStylePainter>

#include <exception>

namespace vesk::base {

Tqv_TimerSpeedButton::Tqv_TimerSpeedButton(QWidget *parent) : QToolButton(parent) {
  setAutoRepeatDelay(RepeatDelay);
  setAutoRepeatInterval(RepeatInterval);
  setAutoRepeat(false);
}

void Tqv_TimerSpeedButton::SetTimeBtnState(TqvTimeBtnState state) {
  if (state == FTimeBtnState) return;
  FTimeBtnState = state;
  // Repeating follows the tbAllowTimer bit alone: state 3 masked with 2 gives 2 and turns it on,
  // state 1 gives 0 and turns it off.
  setAutoRepeat((state & tbAllowTimer) != 0);
  update();
}

void Tqv_TimerSpeedButton::SetDefaultDrawing(bool value) {
  if (value == fDefaultDrawing) return;
  fDefaultDrawing = value;
  update();
}

void Tqv_TimerSpeedButton::paintEvent(QPaintEvent *event) {
  try {
    // With default drawing off but no handler set, the tool button still paints itself. A handler
    // is responsible for the whole face, as this branch returns before the style's drawing and the
    // focus rectangle.
    if (!fDefaultDrawing && OnCustomDraw) {
      QPainter painter(this);
      OnCustomDraw(*this, painter, rect(), {isDown(), underMouse(), isEnabled()});
      return;
    }
    QToolButton::paintEvent(event);
    if (FTimeBtnState & tbFocusRect) {
      QStylePainter painter(this);
      QStyleOptionFocusRect option;
      option.initFrom(this);
      option.rect = rect().adjusted(3, 3, -3, -3);
      if (isDown()) option.rect.translate(1, 1);
      painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
    }
  } catch (...) {
    ReportHandlerError("repeat button: drawing failed", std::current_exception());
  }
}

// --- Tqv_SpinButton --------------------------------------------------------------------------------

Tqv_SpinButton::Tqv_SpinButton(QWidget *parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  // The buttons must exist before the resize below, since AdjustSize places them, and
  // FFocusedButton must be set because the focus and key handlers use it without a null test.
  FUpButton = CreateButton();
  FDownButton = CreateButton();
  FFocusedButton = FUpButton;
  setFocusPolicy(Qt::NoFocus);
  resize(style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this), 25);
  // A widget that is not yet shown gets its resize event later, so the buttons are placed here
  // directly.
  AdjustSize();
}

Tqv_TimerSpeedButton *Tqv_SpinButton::CreateButton() {
  auto *button = new Tqv_TimerSpeedButton(this);
  button->setFocusPolicy(Qt::NoFocus);
  button->SetTimeBtnState(tbAllowTimer);
  button->SetDefaultDrawing(false);
  button->OnCustomDraw = [this](Tqv_TimerSpeedButton &b, QPainter &p, const QRect &r,
                                Tqv_TimerSpeedButton::TButtonState s) { DrawButton(b, p, r, s); };
  // A click() made from a key also emits pressed; the mouse test keeps it from moving the focus.
  // Qt emits pressed again with each repeat, so ButtonPressed must tolerate a focus that has
  // already moved.
  connect(button, &QAbstractButton::pressed, this, [this, button] {
    if (QApplication::mouseButtons() & Qt::LeftButton) ButtonPressed(button);
  });
  connect(button, &QAbstractButton::clicked, this, [this, button] { ButtonClicked(button); });
  return button;
}

void Tqv_SpinButton::ButtonPressed(Tqv_TimerSpeedButton *button) {
  SetFocusedButton(button);
  // The QPointer reads as null once the control is deleted, and the spin button itself is then the
  // candidate. Its policy starts as Qt::NoFocus, so a press moves no focus to it until the owner
  // allows tab focus.
  QWidget *control = FFocusControl;
  if (control) {
    if ((control->focusPolicy() & Qt::TabFocus) && control->isEnabled() && control->isVisible() &&
        !control->hasFocus())
      control->setFocus(Qt::MouseFocusReason);
  } else if ((focusPolicy() & Qt::TabFocus) && isEnabled() && !hasFocus()) {
    setFocus(Qt::MouseFocusReason);
  }
}

void Tqv_SpinButton::ButtonClicked(Tqv_TimerSpeedButton *button) {
  try {
    if (button == FUpButton && OnUpClick) OnUpClick();
    if (button == FDownButton && OnDownClick) OnDownClick();
  } catch (...) {
    button->setDown(false); // ends a running repeat
    ReportHandlerError("spin button: click failed", std::current_exception());
  }
}

void Tqv_SpinButton::SetFocusedButton(Tqv_TimerSpeedButton *button) {
  if (button == FFocusedButton || !(focusPolicy() & Qt::TabFocus) || !isEnabled()) {
    FFocusedButton = button;
    return;
  }
  // The old button loses the bit before the pointer changes. Masking keeps tbAllowTimer: 3 becomes
  // 2 here, and 2 becomes 3 for the new button below.
  FFocusedButton->SetTimeBtnState(FFocusedButton->TimeBtnState() & ~tbFocusRect);
  FFocusedButton = button;
  if (hasFocus()) FFocusedButton->SetTimeBtnState(FFocusedButton->TimeBtnState() | tbFocusRect);
}

void Tqv_SpinButton::focusInEvent(QFocusEvent *event) {
  QWidget::focusInEvent(event);
  FFocusedButton->SetTimeBtnState(FFocusedButton->TimeBtnState() | tbFocusRect);
}

void Tqv_SpinButton::focusOutEvent(QFocusEvent *event) {
  QWidget::focusOutEvent(event);
  FFocusedButton->SetTimeBtnState(FFocusedButton->TimeBtnState() & ~tbFocusRect);
}

void Tqv_SpinButton::keyPressEvent(QKeyEvent *event) {
  switch (event->key()) {
  case Qt::Key_Space:
    FFocusedButton->click();
    break;
  case Qt::Key_Up:
    SetFocusedButton(FUpButton);
    FUpButton->click();
    break;
  case Qt::Key_Down:
    SetFocusedButton(FDownButton);
    FDownButton->click();
    break;
  default:
    QWidget::keyPressEvent(event);
  }
}

void Tqv_SpinButton::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  AdjustSize();
}

void Tqv_SpinButton::AdjustSize() {
  // The resize can re-enter this method through resizeEvent; the nested call finds a width of 16
  // and does not resize again.
  if (width() < 16) resize(16, height());
  // A height of 25 gives half = 12: the upper button takes rows 0 to 11 and the lower one rows 13
  // to 24.
  const int half = height() / 2;
  FUpButton->setGeometry(0, 0, width(), half);
  FDownButton->setGeometry(0, height() - half, width(), half);
}

void Tqv_SpinButton::DrawButton(Tqv_TimerSpeedButton &button, QPainter &canvas, const QRect &rect,
                                Tqv_TimerSpeedButton::TButtonState state) {
  QStyleOption option;
  option.initFrom(&button);
  option.rect = rect;
  // initFrom has filled these bits from the button itself; they are cleared so that the passed
  // state decides. A pressed button is drawn sunken without the hover look, even under the mouse.
  option.state &= ~(QStyle::State_MouseOver | QStyle::State_Sunken | QStyle::State_Raised);
  if (!state.Enabled) option.state &= ~QStyle::State_Enabled;
  if (state.Down)
    option.state |= QStyle::State_Sunken;
  else
    option.state |= QStyle::State_Raised;
  if (state.Hot && !state.Down) option.state |= QStyle::State_MouseOver;
  canvas.fillRect(rect, option.palette.button());
  style()->drawPrimitive(QStyle::PE_PanelButtonBevel, &option, &canvas, &button);
  style()->drawPrimitive(&button == FUpButton ? QStyle::PE_IndicatorSpinUp : QStyle::PE_IndicatorSpinDown,
                         &option, &canvas, &button);
}

} // namespace vesk::base
