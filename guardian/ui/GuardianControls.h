#pragma once
// The pieces that both guardian windows place, in one place: the bands (plain frames until the
// project's band control is placed here), the bottom band with its "Schließen" button, and the error
// box. GUI thread only.

#include <QFrame>
#include <QPushButton>
#include <QString>
#include <QWidget>

namespace vesk::guardian {

// A band: a panel whose children fill it; framed draws a one-pixel frame around them.
QFrame *MakeBand(QWidget *parent, bool framed);
// The bottom band (its height follows its content, border 3) with a right-aligned button
// "Schließen" of the given size; the band's layout is a QHBoxLayout that holds a stretch before the
// button, so further widgets go in at index 0.
QFrame *MakeBottomBand(QWidget *parent, QSize buttonSize, QPushButton *&closeButton);
// An error box over the window (critical icon, OK).
void ShowErrorBox(QWidget *window, const QString &text);
// Places the window in the middle of its screen's work area.
void CentreOnScreen(QWidget *window);
// The font of both windows ("Segoe UI" 9 pt; without it the platform's fallback family).
QFont GuardianFont();

} // namespace vesk::guardian
