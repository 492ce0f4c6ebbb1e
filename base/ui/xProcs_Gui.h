#pragma once
// The window half of xProcs (base/xProcs.h): the product's default font for a window, the measured
// text height of a font, the system font's face name, moving a form onto a monitor's work area, and
// a snapshot of system metrics.
//
// ApplyDefaultFont (AForm, font name, quality; callers pass "" and -1):
//  1. the name: the argument, else the start parameter "FONT", else "$FONT" (trimmed);
//  2. the quality: the argument when 0 or more, else the parameter "$FONTQUALITY"; 0 or less gives 5.
//     Qt knows no quality levels: 3 (non-antialiased) turns antialiasing off, 4 and above prefer
//     it, 1 and 2 leave it to the platform. "$FONTCHARSET" means nothing to Qt and is not read;
//  3. the face: the first installed of the name, SystemFontName(), "Segoe UI", "Tahoma",
//     "MS Sans Serif", "Arial"; none installed: nothing changes;
//  4. the application's font (the default of new controls) gets the face and quality, 9 points with
//     the font guideline, else 8. The guideline is decided at the first call and kept: on when the
//     start parameter "FORCE_FONT_GUIDELINE" is present;
//  5. every widget of the form whose font is its own (not inherited from its parent) and whose
//     "Tag" property is 0 or more (absent counts as 0), or which is at most 14 pixels high, gets the
//     face (unless its face is a Courier or Wingdings one) and the quality; with the guideline 8
//     points become 9;
//  6. with the guideline, labels and single-line edits of 9 points that no layout places grow to
//     their text: a top-aligned label to at least TDefaultFontSizes::TextHeight of its font, an
//     edit to its size hint's height; multi-line edits keep theirs.
// The chart control's fonts of the original rules are left out (no such control here).
//
// Threads: GUI thread; requires a QApplication. Raises nothing (font changes swallow their errors).

#include <QFont>
#include <QPoint>
#include <QRect>
#include <QString>

#include <vector>

class QWidget;

namespace vesk::base {

// System metrics from the style (pixels); 0 where this platform has no such metric.
class TSystemMetric {
public:
  TSystemMetric(); // reads the metrics (GUI thread; all 0 without a QApplication)

  int ColorDepth() const { return FColorDepth; } // 2^bits of the primary screen; INT32_MAX from 31 bits on
  int MenuHeight() const { return FMenuHeight; }
  int CaptionHeight() const { return FCaptionHeight; }
  QPoint Border() const { return FBorder; }
  QPoint Frame() const { return FFrame; }
  QPoint DlgFrame() const { return FDlgFrame; }
  QPoint Bitmap() const { return FBitmap; }
  QPoint HScroll() const { return FHScroll; }
  QPoint VScroll() const { return FVScroll; }
  QPoint Thumb() const { return FThumb; }
  QPoint FullScreen() const { return FFullScreen; }
  QPoint Min() const { return FMin; }
  QPoint MinTrack() const { return FMinTrack; }
  QPoint Cursor() const { return FCursor; }
  QPoint Icon() const { return FIcon; }
  QPoint DoubleClick() const { return FDoubleClick; }
  QPoint IconSpacing() const { return FIconSpacing; }

private:
  int FColorDepth = 0, FMenuHeight = 0, FCaptionHeight = 0;
  QPoint FBorder, FFrame, FDlgFrame, FBitmap, FHScroll, FVScroll, FThumb, FFullScreen, FMin, FMinTrack,
      FCursor, FIcon, FDoubleClick, FIconSpacing;
};

// The process's snapshot, made at the first call.
const TSystemMetric &SystemMetric();

class TDefaultFontSizes {
public:
  // The height in pixels of "09gjIJ" in the font's face and size; measured once per upper-case face
  // and point size, then answered from the cache.
  static int TextHeight(const QFont &aFont);
};

// The resolved face name of the system's general font.
QString SystemFontName();

void ApplyDefaultFont(QWidget *AForm, const QString &fontName = {}, int quality = -1);
// The guideline state: -1 undecided, 0 off, 1 on. Setting it is for tests (-1 decides anew).
int FontGuidelineState();
void SetFontGuidelineState(int state);

// A monitor's whole area and its work area (without panels and docks).
struct TMonitorArea {
  QRect Bounds;
  QRect WorkArea;
};
// The screens of the application.
std::vector<TMonitorArea> MonitorAreas();

// Moves (never resizes) the form into the work area of the monitor nearest to it (the one it
// overlaps most, else the closest): its right, then bottom edge into the area, then its left, then
// top edge, so a form larger than the area ends at the area's top-left corner. A maximised form is
// left alone, a minimised one restored first. With onlyWhenOffScreen nothing moves while the form's
// centre lies on a monitor.
void FitFormToMonitor(QWidget *form, bool onlyWhenOffScreen);
void FitFormToMonitor(QWidget *form, bool onlyWhenOffScreen, const std::vector<TMonitorArea> &monitors);

} // namespace vesk::base
