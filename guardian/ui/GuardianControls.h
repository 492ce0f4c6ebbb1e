#pragma once
// The pieces that both guardian windows place, in one place: the bands, the bottom band with its
// "Schließen" button, the error box, the font and the placement. GUI thread only.

#include "base/ui/qv_Band.h"

#include <QPushButton>
#include <QString>
#include <QWidget>

namespace vesk::guardian {

// A band (a framed one: with its one-pixel frame) whose QVBoxLayout lets its children fill it.
base::Tqv_CustomBand *MakeBand(QWidget *parent, bool framed);
// The bottom band (auto-sized, border 3) with a right-aligned button
// "Schließen" of the given size; the band's layout is a QHBoxLayout that holds a stretch before the
// button, so further widgets go in at index 0.
base::Tqv_Band *MakeBottomBand(QWidget *parent, QSize buttonSize, QPushButton *&closeButton);
// An error box over the window (critical icon, OK).
void ShowErrorBox(QWidget *window, const QString &text);
// Places the window in the middle of its screen's work area.
void CentreOnScreen(QWidget *window);
// The font of both windows ("Segoe UI" 9 pt; without it the platform's fallback family).
QFont GuardianFont();

} // namespace vesk::guardian
