/*
 * Gives the application and a form one common font, measures text heights, collects style metrics
 * and moves forms onto a screen. ApplyDefaultFont settles the quality and the face, sets the
 * application font and then walks the form's widgets: applyFont changes the fonts, and with the
 * guideline adjustHeights follows with the heights. The guideline flag, the metrics snapshot and
 * the height cache belong to the process and outlive a call. FitFormToMonitor computes on plain
 * rectangles, so a caller can supply its own list of monitors.
 */
#include "base/ui/xProcs_Gui.h"

#include "base/ui/LayoutPlacement.h"
#include "base/xProcs.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <climits>
#include <map>
#include <mutex>

namespace vesk::base {

namespace {

int gGuideline = -1;

QString paramText(const std::string &name) {
  return QString::fromStdString(ApplicationParams().GetParamValue(name)).trimmed();
}

QFont::StyleStrategy strategyOf(int quality) {
  if (quality == 3) return QFont::NoAntialias;
  if (quality >= 4) return QFont::PreferAntialias;
  return QFont::PreferDefault;
}

// The database's spelling of the face, or empty when it is not installed.
QString installedFace(const QString &name) {
  if (name.trimmed().isEmpty()) return {};
  for (const QString &family : QFontDatabase::families())
    if (family.compare(name.trimmed(), Qt::CaseInsensitive) == 0) return family;
  return {};
}

int intParam(const std::string &name) {
  try {
    return ApplicationParams().GetParamValueInt(name);
  } catch (const std::exception &) {
    // ApplyDefaultFont turns this -1 into quality 5, the same as for a missing choice.
    return -1;
  }
}

int tagOf(const QWidget *w) {
  const QVariant tag = w->property("Tag");
  return tag.isValid() ? tag.toInt() : 0;
}

void applyFont(QWidget *control, const QString &face, QFont::StyleStrategy strategy, bool enlarge) {
  // WA_SetFont marks a widget with a font of its own. The others follow their parent or the
  // application font, and setting a font on them would cut that link.
  if ((tagOf(control) >= 0 || control->height() <= 14) && control->testAttribute(Qt::WA_SetFont)) {
    try {
      QFont font = control->font();
      const QString upper = font.family().toUpper();
      // A Courier or Wingdings widget keeps its family, because its fixed pitch or its symbols
      // would be lost, but it still takes the strategy and the size.
      if (!upper.contains(QLatin1String("COURIER")) && !upper.contains(QLatin1String("WINGDINGS")))
        font.setFamily(face);
      font.setStyleStrategy(strategy);
      // A font sized in pixels reports a point size of -1, so it is not enlarged.
      if (enlarge && font.pointSize() == 8) font.setPointSize(9);
      control->setFont(font);
    } catch (...) {
    }
  }
  // Child windows, such as dialogs owned by the form, are skipped together with their contents.
  for (QObject *child : control->children())
    if (auto *w = qobject_cast<QWidget *>(child); w && !w->isWindow()) applyFont(w, face, strategy, enlarge);
}

void adjustHeights(QWidget *control) {
  // This relies on applyFont having run before, since many of the 9 point fonts tested here were 8
  // points until then.
  const bool nine = control->font().pointSize() == 9 && !PlacedByLayout(control);
  if (auto *label = qobject_cast<QLabel *>(control)) {
    if (nine && (label->alignment() & Qt::AlignTop))
      label->resize(label->width(), std::max(label->height(), TDefaultFontSizes::TextHeight(label->font())));
    return;
  }
  if (auto *edit = qobject_cast<QLineEdit *>(control)) {
    if (nine) edit->resize(edit->width(), edit->sizeHint().height());
    return;
  }
  if (control->inherits("QAbstractScrollArea")) return; // memos and lists keep their height
  for (QObject *child : control->children())
    if (auto *w = qobject_cast<QWidget *>(child); w && !w->isWindow()) adjustHeights(w);
}

QPoint pair(int both) {
  return {both, both};
}

} // namespace

TSystemMetric::TSystemMetric() {
  if (!qobject_cast<QApplication *>(QCoreApplication::instance())) return;
  const QStyle *style = QApplication::style();
  auto metric = [style](QStyle::PixelMetric m) { return style->pixelMetric(m); };
  if (QScreen *screen = QGuiApplication::primaryScreen()) {
    const int depth = screen->depth();
    // 24 bits give 1 << 24 = 16777216; from 31 bits on the shift would no longer fit an int.
    FColorDepth = depth >= 31 ? INT_MAX : 1 << depth;
    FFullScreen = {screen->availableGeometry().width(), screen->availableGeometry().height()};
  }
  // The height is the menu font's plus margin and panel above and below: a font height of 16, a
  // margin of 2 and a panel of 1 give 16 + 4 + 2 = 22.
  FMenuHeight = QFontMetrics(QApplication::font("QMenuBar")).height() +
                2 * metric(QStyle::PM_MenuBarVMargin) + 2 * metric(QStyle::PM_MenuBarPanelWidth);
  FCaptionHeight = metric(QStyle::PM_TitleBarHeight);
  FBorder = pair(metric(QStyle::PM_DefaultFrameWidth));
  FFrame = pair(metric(QStyle::PM_MdiSubWindowFrameWidth));
  FDlgFrame = pair(metric(QStyle::PM_DefaultFrameWidth));
  FBitmap = pair(metric(QStyle::PM_TitleBarButtonSize));
  FHScroll = pair(metric(QStyle::PM_ScrollBarExtent));
  FVScroll = pair(metric(QStyle::PM_ScrollBarExtent));
  FThumb = pair(metric(QStyle::PM_ScrollBarSliderMin));
  FIcon = pair(metric(QStyle::PM_LargeIconSize));
  // Minimum window sizes, the cursor size, the double-click rectangle and the icon grid: none here.
}

const TSystemMetric &SystemMetric() {
  // The first call must come after the QApplication is created; otherwise the zeros read then stay
  // for the life of the process.
  static const TSystemMetric metric;
  return metric;
}

int TDefaultFontSizes::TextHeight(const QFont &aFont) {
  static std::mutex lock;
  static std::map<std::pair<QString, int>, int> cache;
  // Weight and slant are neither in the key nor in the font measured below, so bold and regular
  // text of one face and size share an entry.
  const std::pair<QString, int> key{aFont.family().toUpper(), aFont.pointSize()};
  std::lock_guard guard(lock);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  QFont font(aFont.family());
  if (aFont.pointSize() > 0) font.setPointSize(aFont.pointSize());
  const int height = QFontMetrics(font).size(Qt::TextSingleLine, QStringLiteral("09gjIJ")).height();
  cache[key] = height;
  return height;
}

QString SystemFontName() {
  return QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family();
}

int FontGuidelineState() {
  return gGuideline;
}
void SetFontGuidelineState(int state) {
  gGuideline = state;
}

void ApplyDefaultFont(QWidget *AForm, const QString &fontName, int quality) {
  QString name = fontName;
  if (name.isEmpty()) name = paramText("FONT");
  if (name.isEmpty()) name = paramText("$FONT");
  // A negative argument asks the start parameter, while an explicit 0 skips it and becomes 5 on
  // the next line.
  if (quality < 0) quality = intParam("$FONTQUALITY");
  if (quality <= 0) quality = 5;
  if (!IsVistaOrLater() && name.compare(QLatin1String("Segoe UI"), Qt::CaseInsensitive) == 0)
    name = QStringLiteral("Tahoma");

  QString face;
  // An empty name needs no test of its own: installedFace answers empty for it, and the search
  // moves on to the system font.
  for (const QString &candidate :
       {name, SystemFontName(), QStringLiteral("Segoe UI"), QStringLiteral("Tahoma"),
        QStringLiteral("MS Sans Serif"), QStringLiteral("Arial")})
    if (face = installedFace(candidate); !face.isEmpty()) break;
  if (face.isEmpty()) return;

  // This comes after the face test, so a call that finds no installed face leaves the guideline
  // undecided.
  if (gGuideline == -1)
    gGuideline = ApplicationParams().GetCheckParam("FORCE_FONT_GUIDELINE") && IsVistaOrLater() ? 1 : 0;
  const bool guideline = gGuideline == 1;
  const QFont::StyleStrategy strategy = strategyOf(quality);

  QFont defaultFont = QApplication::font();
  defaultFont.setFamily(face);
  defaultFont.setStyleStrategy(strategy);
  defaultFont.setPointSize(guideline ? 9 : 8);
  // Widgets without a font of their own pick this up, which leaves the rest to applyFont.
  QApplication::setFont(defaultFont);
  if (!AForm) return;
  applyFont(AForm, face, strategy, guideline);
  if (guideline) adjustHeights(AForm);
}

std::vector<TMonitorArea> MonitorAreas() {
  std::vector<TMonitorArea> areas;
  for (QScreen *screen : QGuiApplication::screens())
    areas.push_back({screen->geometry(), screen->availableGeometry()});
  return areas;
}

void FitFormToMonitor(QWidget *form, bool onlyWhenOffScreen) {
  FitFormToMonitor(form, onlyWhenOffScreen, MonitorAreas());
}

void FitFormToMonitor(QWidget *form, bool onlyWhenOffScreen, const std::vector<TMonitorArea> &monitors) {
  if (!form || form->isMaximized() || monitors.empty()) return;
  // The restore has to come before the frame is read, so that bounds describes the form's normal
  // place.
  if (form->isMinimized()) form->showNormal();
  const QRect bounds = form->frameGeometry();
  if (onlyWhenOffScreen)
    for (const TMonitorArea &m : monitors)
      if (m.Bounds.contains(bounds.center())) return;

  const TMonitorArea *nearest = nullptr;
  // Starting at -1 lets the first monitor win even with an overlap of 0, so nearest is set for any
  // non-empty list. On equal overlaps the earlier monitor stays.
  long long best = -1;
  for (const TMonitorArea &m : monitors) {
    const QRect overlap = m.Bounds.intersected(bounds);
    const long long area = overlap.isEmpty() ? 0 : 1LL * overlap.width() * overlap.height();
    if (area > best) best = area, nearest = &m;
  }
  if (best == 0) { // no overlap: the monitor whose centre is closest
    long long closest = -1;
    for (const TMonitorArea &m : monitors) {
      const QPoint d = m.Bounds.center() - bounds.center();
      const long long distance = 1LL * d.x() * d.x() + 1LL * d.y() * d.y();
      if (closest < 0 || distance < closest) closest = distance, nearest = &m;
    }
  }
  const QRect work = nearest->WorkArea;
  int left = bounds.x(), top = bounds.y();
  // The edges are start plus size, because QRect's own right() and bottom() lie one pixel short of
  // that.
  const int right = left + bounds.width(), bottom = top + bounds.height();
  const int workRight = work.x() + work.width(), workBottom = work.y() + work.height();
  // With a work area of 1920 by 1040 at the origin, a 400 by 300 form at (1800, 1000) overshoots
  // by 280 and 260 and ends at (1520, 740). The left and top tests come last so that they win for
  // a form larger than the area.
  if (right > workRight) left -= right - workRight;
  if (bottom > workBottom) top -= bottom - workBottom;
  if (left < work.x()) left = work.x();
  if (top < work.y()) top = work.y();
  // For a window, move places the frame's corner, which matches the frameGeometry used above.
  form->move(left, top);
}

} // namespace vesk::base
