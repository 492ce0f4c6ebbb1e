#pragma once
// Tqv_CustomSpinEdit / Tqv_SpinEdit: an integer edit with a pair of repeat buttons (up, down) at its
// right edge. The text is the value: digits and one sign may be typed, anything else is dropped with
// a beep; a text that is no integer reads as MinValue. Value is limited to MinValue..MaxValue unless
// the two are equal. Leaving the edit with a value outside the range keeps the focus in it (caret at
// the end); a valid value is written back as plain decimal text. Arrow keys, Shift with the keypad's
// plus or minus, the mouse wheel (while focused) and the buttons step by Increment; read-only edits
// only beep. Cut and paste work only while EditorEnabled is on and the edit is not read-only.
//
// Threads: GUI thread only. Raises nothing from its event handlers.

#include "base/ui/qv_TimerSpeedButton.h"

#include <QLineEdit>

#include <cstdint>

namespace vesk::base {

class Tqv_CustomSpinEdit : public QLineEdit {
  Q_OBJECT
public:
  explicit Tqv_CustomSpinEdit(QWidget *parent = nullptr);

  Tqv_SpinButton *Button() const { return FButton; }

  int32_t MinValue() const { return FMinValue; }
  void SetMinValue(int32_t value) { FMinValue = value; }
  int32_t MaxValue() const { return FMaxValue; }
  void SetMaxValue(int32_t value) { FMaxValue = value; }
  int32_t Increment() const { return FIncrement; }
  void SetIncrement(int32_t value) { FIncrement = value; }
  bool EditorEnabled() const { return FEditorEnabled; }
  void SetEditorEnabled(bool value);
  bool AutoSelect() const { return FAutoSelect; }
  void SetAutoSelect(bool value) { FAutoSelect = value; }

  // The text as an integer; MinValue when it is none.
  int32_t Value() const;
  // Writes the value, limited to MinValue..MaxValue unless the two are equal, as decimal text.
  void SetValue(int32_t value);
  QString EditText() const { return text(); }
  void SetEditText(const QString &value);
  // Whether the value lies in the range (always when MinValue = MaxValue).
  bool ValueValid() const;

  // Step by plus / minus Increment, then select the text (AutoSelect) or put the caret at its end.
  virtual void UpClick();
  virtual void DownClick();

protected:
  // Signals a refused key or step (the system's beep); a seam for tests.
  virtual void Beep();

  void keyPressEvent(QKeyEvent *event) override;
  void focusInEvent(QFocusEvent *event) override;
  void focusOutEvent(QFocusEvent *event) override;
  void wheelEvent(QWheelEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void contextMenuEvent(QContextMenuEvent *event) override;
  void changeEvent(QEvent *event) override;

private:
  void Step(int64_t delta);
  void AfterStep();
  bool CanCutOrPaste() const { return FEditorEnabled && !isReadOnly(); }
  // Whether the typed character may go in; beeps for refused ones.
  bool AcceptCharacter(QChar c, Qt::KeyboardModifiers modifiers);
  void PlaceButton();
  void AdjustMinimumHeight();

  int32_t FMinValue = 0;
  int32_t FMaxValue = 0;
  int32_t FIncrement = 1;
  Tqv_SpinButton *FButton;
  bool FEditorEnabled = true;
  bool FAutoSelect = true;
};

class Tqv_SpinEdit : public Tqv_CustomSpinEdit {
  Q_OBJECT
public:
  using Tqv_CustomSpinEdit::Tqv_CustomSpinEdit;
};

} // namespace vesk::base
