#pragma once
// Tqv_TimerSpeedButton: a tool button that repeats its click while it is held down (first after
// 400 ms, then every 100 ms) when tbAllowTimer is in its state, optionally painted by its owner and
// with a focus rectangle. Tqv_SpinButton: two of them stacked as up and down arrows (arrows drawn by
// the widget style), which hand the focus to a control of their owner when pressed.
//
// Threads: GUI thread only. Raises nothing: an exception of an owner's handler (custom drawing, a
// click) is caught in the button, stops a running repeat and is reported as a warning, so that it
// never crosses the event loop.

#include <QPointer>
#include <QToolButton>

#include <functional>

namespace vesk::base {

// The state of a repeat button: bits of tbFocusRect and tbAllowTimer.
enum TqvTimeBtn : unsigned { tbFocusRect = 1u, tbAllowTimer = 2u };
using TqvTimeBtnState = unsigned;

class Tqv_TimerSpeedButton : public QToolButton {
  Q_OBJECT
public:
  // The state handed to the owner's drawing.
  struct TButtonState {
    bool Down, Hot, Enabled;
  };
  using Tqv_ButtonCustomDrawEvent = std::function<void(Tqv_TimerSpeedButton &Sender, QPainter &ACanvas,
                                                       const QRect &ARect, TButtonState State)>;

  explicit Tqv_TimerSpeedButton(QWidget *parent = nullptr);

  TqvTimeBtnState TimeBtnState() const { return FTimeBtnState; }
  void SetTimeBtnState(TqvTimeBtnState state);
  bool DefaultDrawing() const { return fDefaultDrawing; }
  void SetDefaultDrawing(bool value);
  Tqv_ButtonCustomDrawEvent OnCustomDraw;
  bool MouseInControl() const { return underMouse(); }

  // The repeat's delays as the button has them (400 and 100 ms).
  static constexpr int RepeatDelay = 400;
  static constexpr int RepeatInterval = 100;

protected:
  void paintEvent(QPaintEvent *event) override;
  void nextCheckState() override {} // a repeat button never toggles

private:
  bool fDefaultDrawing = true;
  TqvTimeBtnState FTimeBtnState = 0;
};

class Tqv_SpinButton : public QWidget {
  Q_OBJECT
public:
  explicit Tqv_SpinButton(QWidget *parent = nullptr);

  Tqv_TimerSpeedButton *UpButton() const { return FUpButton; }
  Tqv_TimerSpeedButton *DownButton() const { return FDownButton; }
  Tqv_TimerSpeedButton *FocusedButton() const { return FFocusedButton; }
  // The control that takes the focus when a button is pressed (none: the spin button itself).
  QWidget *FocusControl() const { return FFocusControl; }
  void SetFocusControl(QWidget *control) { FFocusControl = control; }

  std::function<void()> OnUpClick;
  std::function<void()> OnDownClick;

  // Paints one arrow button (the buttons' custom drawing).
  void DrawButton(Tqv_TimerSpeedButton &button, QPainter &canvas, const QRect &rect,
                  Tqv_TimerSpeedButton::TButtonState state);

protected:
  void resizeEvent(QResizeEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void focusInEvent(QFocusEvent *event) override;
  void focusOutEvent(QFocusEvent *event) override;

private:
  Tqv_TimerSpeedButton *CreateButton();
  void ButtonPressed(Tqv_TimerSpeedButton *button);
  void ButtonClicked(Tqv_TimerSpeedButton *button);
  void SetFocusedButton(Tqv_TimerSpeedButton *button);
  void AdjustSize();

  Tqv_TimerSpeedButton *FUpButton;
  Tqv_TimerSpeedButton *FDownButton;
  Tqv_TimerSpeedButton *FFocusedButton;
  QPointer<QWidget> FFocusControl;
};

} // namespace vesk::base
