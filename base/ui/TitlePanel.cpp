/*
 * Paints a panel with a title strip on one of its four sides and keeps room for strip and frame
 * through the contents margins. The title object holds the strip's settings and geometry, the
 * panel the frame, caption and focus-dependent colours. A title change ends in EndUpdate, which
 * has the panel recompute its margins and repaint; paintEvent in turn calls the title's Draw.
 * FocusHook tells the panels above the widgets that lose and gain the focus, and a panel repaints
 * when the focus crosses its edge.
 */
#include "base/ui/TitlePanel.h"

#include "base/ui/CollapsePanel.h"
#include "base/ui/HandlerGuard.h"
#include "base/ui/qv_Band.h"
#include "base/ui/qv_Hooks.h"
#include "base/ui/qv_Scale.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRegion>

namespace vesk::base {

// --- margins and title ----------------------------------------------------------------------------

void TTitleMargins::Set(int &field, int value) {
  // InitDefaults ties the two callbacks to the title's BeginUpdate and EndUpdate, so a lone change
  // refreshes the panel at once, while one made inside an open update waits for its end.
  if (OnChanging) OnChanging();
  field = value;
  if (OnChanged) OnChanged();
}

void TTitleMargins::Assign(const TTitleMargins &other) {
  // One bracket around the four fields gives one refresh instead of four.
  if (OnChanging) OnChanging();
  fLeft = other.fLeft;
  fTop = other.fTop;
  fRight = other.fRight;
  fBottom = other.fBottom;
  if (OnChanged) OnChanged();
}

TCustomTitlePanelTitle::TCustomTitlePanelTitle(TCustomTitlePanel *panel) : fPanel(panel) {
  InitDefaults();
}

TCustomTitlePanelTitle::~TCustomTitlePanelTitle() = default;

void TCustomTitlePanelTitle::InitDefaults() {
  fMargins = std::make_unique<TTitleMargins>(this);
  fMargins->OnChanging = [this] { BeginUpdate(); };
  fMargins->OnChanged = [this] { EndUpdate(); };
  // A copy taken at construction: a later change of the panel's font does not reach the title.
  fFont = fPanel ? fPanel->font() : QFont();
  fFontColor = clHighlightText;
  fColor = clHighlight;
  fActiveColor = clActiveCaption;
  fInactiveColor = clInactiveCaption;
}

// Refreshes only at the outermost end: from a count of 2 the first call leaves 1 and returns, the
// second reaches 0 and refreshes. A surplus call gives -1, which is put back to 0 so that the next
// bracket counts correctly.
void TCustomTitlePanelTitle::EndUpdate() {
  if (--fUpdateCount > 0) return;
  fUpdateCount = 0;
  if (fPanel) {
    fPanel->AdjustClientRect();
    fPanel->update();
  }
}

void TCustomTitlePanelTitle::SetFont(const QFont &font) {
  if (font == fFont) return;
  BeginUpdate();
  fFont = font;
  EndUpdate();
}

void TCustomTitlePanelTitle::Assign(const TCustomTitlePanelTitle &other) {
  BeginUpdate();
  // The margins open and close an update of their own inside this one, so the refresh still waits
  // for the EndUpdate below.
  fMargins->Assign(*other.fMargins);
  fFont = other.fFont;
  fFontColor = other.fFontColor;
  fColor = other.fColor;
  fHeight = other.fHeight;
  fAlignment = other.fAlignment;
  fPosition = other.fPosition;
  EndUpdate();
}

void TCustomTitlePanelTitle::SetActiveColor(TColor value) {
  Change(fActiveColor, value);
}
void TCustomTitlePanelTitle::SetInactiveColor(TColor value) {
  Change(fInactiveColor, value);
}

void TCustomTitlePanelTitle::SetColor(TColor value) {
  BeginUpdate();
  // The fields are set directly, not through the setters, so that the three changes share one
  // refresh.
  fColor = value;
  fActiveColor = value;
  fInactiveColor = value;
  EndUpdate();
}

// fHeight is the strip's thickness: a height at top and bottom, a width at left and right.
QRect TCustomTitlePanelTitle::CalcTitleRect(const QRect &c) const {
  QRect r;
  switch (fPosition) {
  case tpTop:
    r = QRect(c.left(), c.top(), c.width(), fHeight);
    break;
  case tpBottom:
    r = QRect(c.left(), c.top() + c.height() - fHeight, c.width(), fHeight);
    break;
  case tpLeft:
    r = QRect(c.left(), c.top(), fHeight, c.height());
    break;
  case tpRight:
    r = QRect(c.left() + c.width() - fHeight, c.top(), fHeight, c.height());
    break;
  }
  // Moves the strip inside the frame without making it thinner. For a top title of height 20 and
  // frame width 1, rows 0 to 19 shrink to 1 to 18, and the 2 rows added at the inner side give 1
  // to 20.
  if (fPanel && fPanel->Style() == psFramed) {
    const int fw = fPanel->FrameWidth();
    r.adjust(fw, fw, -fw, -fw);
    switch (fPosition) { // the inner side grows by twice the frame
    case tpTop:
      r.setBottom(r.bottom() + 2 * fw);
      break;
    case tpBottom:
      r.setTop(r.top() - 2 * fw);
      break;
    case tpLeft:
      r.setRight(r.right() + 2 * fw);
      break;
    case tpRight:
      r.setLeft(r.left() - 2 * fw);
      break;
    }
  }
  return r;
}

QRect TCustomTitlePanelTitle::AdjustPanelClientRect(const QRect &rect) const {
  QRect r = rect;
  switch (fPosition) {
  case tpTop:
    r.setTop(r.top() + fHeight);
    break;
  case tpBottom:
    r.setBottom(r.bottom() - fHeight);
    break;
  case tpLeft:
    r.setLeft(r.left() + fHeight);
    break;
  case tpRight:
    r.setRight(r.right() - fHeight);
    break;
  }
  // Each side gives up the frame and a gap of the same width. With a top title of 20 and frame
  // width 1 the content starts at row 22: the title ends at row 20 and row 21 stays free.
  if (fPanel && fPanel->Style() == psFramed) {
    const int fw = 2 * fPanel->FrameWidth();
    r.adjust(fw, fw, -fw, -fw);
  }
  return r;
}

void TCustomTitlePanelTitle::Draw(QPainter &Canvas, const QRect &ARect) {
  // A height of 0 switches the title off; OnDrawTitle is not called then either.
  if (!fPanel || fHeight < 2 * fPanel->FrameWidth() || fHeight <= 0) return;
  const TTitlePanelStyle style = fPanel->Style();
  // These lines run around the whole area, not just the title, and must come before the title's
  // fill, which covers them where they meet.
  if (style == ps3DTitle) {
    Canvas.setPen(ToQColor(clBtnHighlight));
    Canvas.drawLine(ARect.topLeft(), ARect.topRight());
    Canvas.drawLine(ARect.topLeft(), ARect.bottomLeft());
    Canvas.setPen(ToQColor(clBtnShadow));
    Canvas.drawLine(ARect.bottomLeft(), ARect.bottomRight());
    Canvas.drawLine(ARect.topRight(), ARect.bottomRight());
  }
  const QRect title = CalcTitleRect(ARect);
  // Both conditions are needed: with default drawing off but no handler set, the title is still
  // drawn below.
  if (!fDefaultDrawing && fPanel->OnDrawTitle) {
    fPanel->OnDrawTitle(*fPanel, Canvas, title);
    return;
  }
  // The panel chooses the colour, since it knows whether the focus is inside.
  const TColor c = fPanel->TitleColor();
  const TColor light = BlendColors(c, clWhite, 0.2);
  // The light shade comes first at top and left and last at bottom and right, so titles on
  // opposite sides mirror each other.
  const bool lightFirst = fPosition == tpTop || fPosition == tpLeft;
  TColor from = lightFirst ? light : c, to = lightFirst ? c : light;
  if (!fGradient) from = to = c;
  if (style == ps3DTitle) from = to;
  GradientFillRect(Canvas, title, from, to, fPosition == tpLeft || fPosition == tpRight);

  Canvas.setFont(fFont);
  Canvas.setPen(ToQColor(fFontColor));
  const TTitleMargins &m = *fMargins;
  if (fPosition == tpTop || fPosition == tpBottom)
    DrawTextBox(Canvas, title, false, fPanel->Caption(), fAlignment, fMultiLine, fEndEllipsis, m.Top(),
                m.Bottom(), m.Left(), m.Right(), false, false, c);
  else
    DrawShadowedTextBox(Canvas, title, false, fPanel->Caption(), fAlignment, fMultiLine, fEndEllipsis,
                        m.Top(), m.Bottom(), m.Left(), m.Right(), false, false, fPosition == tpLeft ? 1 : 0,
                        c);
}

// --- the panel ------------------------------------------------------------------------------------

TCustomTitlePanel::TCustomTitlePanel(QWidget *parent) : QWidget(parent) {
  // Qt no longer erases the background before painting, so paintEvent has to cover every pixel
  // itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  Init();
}

TCustomTitlePanel::~TCustomTitlePanel() = default;

void TCustomTitlePanel::Init() {
  // Called from the base constructor, the virtual TitleClass still resolves to the base version. A
  // subclass with its own title class must therefore call Init again, as TTitlePanel does; that
  // frees the first title and sets the defaults anew.
  FTitle = TitleClass();
  InitDefaults();
  AdjustClientRect();
}

void TCustomTitlePanel::InitDefaults() {
  fStyle = psFramed;
  fFrameWidth = 1;
  fFrameColor = clHighlight;
  FNativeStyle = true;
  FActiveFrameColor = clActiveCaption;
  FInactiveFrameColor = clInactiveCaption;
}

std::unique_ptr<TCustomTitlePanelTitle> TCustomTitlePanel::TitleClass() {
  return std::make_unique<TBasicTitlePanelTitle>(this);
}

void TCustomTitlePanel::SetStyle(TTitlePanelStyle v) {
  if (v == fStyle) return;
  fStyle = v;
  AdjustClientRect();
  update();
}

void TCustomTitlePanel::SetFrameWidth(int v) {
  if (v == fFrameWidth) return;
  fFrameWidth = v;
  AdjustClientRect();
  update();
}

// Sets both focus states to one colour, so frame and title no longer show the focus unless a skin
// colour is in use.
void TCustomTitlePanel::SetFrameColor(TColor v) {
  fFrameColor = v;
  SetActiveFrameColor(v);
  SetInactiveFrameColor(v);
  update();
}

void TCustomTitlePanel::SetActiveFrameColor(TColor v) {
  FActiveFrameColor = v;
  FTitle->SetActiveColor(v);
  update();
}

void TCustomTitlePanel::SetInactiveFrameColor(TColor v) {
  FInactiveFrameColor = v;
  FTitle->SetInactiveColor(v);
  update();
}

void TCustomTitlePanel::SetAsPanel(bool v) {
  if (v == fAsPanel) return;
  fAsPanel = v;
  AdjustClientRect();
  update();
}

void TCustomTitlePanel::SetCaption(const QString &v) {
  if (v == fCaption) return;
  fCaption = v;
  update();
}

void TCustomTitlePanel::SetColor(TColor v) {
  fColor = v;
  update();
}

void TCustomTitlePanel::SetBorderWidth(int v) {
  fBorderWidth = v;
  AdjustClientRect();
  update();
}

void TCustomTitlePanel::Loaded() {
  FTitle->BeginUpdate();
  // Scales the current value in place, so a second call would scale it again: at a factor of 1.5 a
  // height of 20 becomes 30, then 45.
  FTitle->SetHeight(MainScaler().ScaleValue(FTitle->Height()));
  QFont font = FTitle->Font();
  // A QFont holds either a point or a pixel size and reports -1 for the other, so just one of them
  // is scaled.
  if (font.pointSize() > 0)
    font.setPointSize(MainScaler().ScaleValue(font.pointSize()));
  else if (font.pixelSize() > 0)
    font.setPixelSize(MainScaler().ScaleValue(font.pixelSize()));
  FTitle->SetFont(font);
  FTitle->EndUpdate();
}

void TCustomTitlePanel::AdjustClientRect() {
  // The square only has to be larger than the margins. With no border, frame width 1 and a top
  // title of 20 they come out as 2, 22, 2, 2 for left, top, right and bottom; a border width of 5
  // makes them 7, 27, 7, 7.
  const QRect whole(0, 0, 10000, 10000); // margins do not depend on the size
  QRect client = whole.adjusted(fBorderWidth, fBorderWidth, -fBorderWidth, -fBorderWidth);
  if (!fAsPanel) client = FTitle->AdjustPanelClientRect(client);
  setContentsMargins(client.left(), client.top(), whole.right() - client.right(),
                     whole.bottom() - client.bottom());
}

QRect TCustomTitlePanel::GetTitleRect() const {
  // The same inner rectangle as in paintEvent, so the result is the place where Draw paints the
  // title.
  return FTitle->CalcTitleRect(rect().adjusted(fBorderWidth, fBorderWidth, -fBorderWidth, -fBorderWidth));
}

bool TCustomTitlePanel::ContainsWindow(const QWidget *window) const {
  // isAncestorOf stays within one window: a dialog owned by a child of the panel does not count as
  // inside.
  return window && window != this && isAncestorOf(window);
}

bool TCustomTitlePanel::ContainsFocus() const {
  return hasFocus() || ContainsWindow(QApplication::focusWidget());
}

TColor TCustomTitlePanel::TitleColor() const {
  // A panel that does not track the focus counts as active throughout.
  const bool outside = TrackFocus() && !ContainsFocus();
  if (!FNativeStyle)
    if (std::optional<TColor> inner = SkinnedInnerColor()) return DarkenColor(*inner, outside ? 0.15 : 0.2);
  return outside ? FInactiveFrameColor : FActiveFrameColor;
}

TColor TCustomTitlePanel::BackgroundColor() const {
  // The same 0.15 as an unfocused title in TitleColor, so with a skin colour the inactive title
  // has the shade of the background. Without one the parent's colour is used, and fColor only when
  // there is no parent.
  if (!FNativeStyle)
    if (std::optional<TColor> inner = SkinnedInnerColor()) return DarkenColor(*inner, 0.15);
  return parentWidget() ? Tqv_CustomBand::WidgetColor(parentWidget()) : fColor;
}

void TCustomTitlePanel::FocusNotify(QWidget *other, QWidget *window) {
  // Focus moving between two children gives true on both sides and no repaint. A null widget
  // counts as outside, so focus arriving from nowhere does repaint.
  if (TrackFocus() && ContainsWindow(other) != ContainsWindow(window)) update();
}

void TCustomTitlePanel::paintEvent(QPaintEvent *) {
  GuardHandler("title panel painting", [this] {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // As a plain panel it shows neither frame nor title strip, only the centred caption, in line
    // with AdjustClientRect, which then reserves the border alone.
    if (fAsPanel) {
      painter.fillRect(rect(), ToQColor(BackgroundColor()));
      painter.setPen(palette().color(QPalette::WindowText));
      painter.drawText(rect(), Qt::AlignCenter, fCaption);
      return;
    }
    const QRect inner = rect().adjusted(fBorderWidth, fBorderWidth, -fBorderWidth, -fBorderWidth);
    if (fBorderWidth > 0) { // the border-width area in the panel colour
      QRegion border(rect());
      border -= inner;
      for (const QRect &r : border)
        painter.fillRect(r, ToQColor(fColor));
    }
    painter.fillRect(inner, ToQColor(BackgroundColor()));
    if (fStyle == psFramed) {
      painter.setPen(ToQColor(TitleColor()));
      painter.setBrush(Qt::NoBrush);
      // drawRect with a one-pixel pen covers one column and row more than the rectangle's size,
      // hence the extra -1. For columns 0 to 99 the first pass gets 0 to 98 and paints out to 99;
      // the second paints the ring from 1 to 98.
      for (int i = 0; i < fFrameWidth; ++i)
        painter.drawRect(inner.adjusted(i, i, -i - 1, -i - 1));
    }
    painter.setBrush(Qt::NoBrush);
    painter.setFont(font());
    FTitle->Draw(painter, inner);
  });
}

void TCustomTitlePanel::mousePressEvent(QMouseEvent *event) {
  // An exception in the handler is only logged, and the base class still gets the event. QWidget's
  // version ignores it, so the press goes on to the parent widget.
  if (OnMouseDown) GuardHandler("title panel", [&] { OnMouseDown(*this, event); });
  QWidget::mousePressEvent(event);
}

void TCustomTitlePanel::mouseDoubleClickEvent(QMouseEvent *event) {
  if (OnDblClick) GuardHandler("title panel", [&] { OnDblClick(*this); });
  QWidget::mouseDoubleClickEvent(event);
}

TTitlePanel::TTitlePanel(QWidget *parent) : TCustomTitlePanel(parent) {
  Init(); // the title of this class
  SetFrameColor(clHighlight);
}

std::unique_ptr<TCustomTitlePanelTitle> TTitlePanel::TitleClass() {
  return std::make_unique<TTitlePanelTitle>(this);
}

// --- the focus hook ---------------------------------------------------------------------------------

namespace {

thread_local platform::TGUID gHookGuid{};
thread_local QPointer<QWidget> gLostFocus; // the widget of the last FocusOut: the other one of a FocusIn

void NotifyPanelsAbove(QWidget *start, QWidget *other, QWidget *window) {
  if (!start) return;
  // The walk goes on after the first hit, so nested panels are each told and decide for
  // themselves.
  for (QWidget *w = start->parentWidget(); w; w = w->parentWidget())
    if (auto *panel = qobject_cast<TCustomTitlePanel *>(w)) panel->FocusNotify(other, window);
}

bool FocusHook(QObject *receiver, QEvent *event) {
  if (event->type() != QEvent::FocusIn && event->type() != QEvent::FocusOut) return false;
  auto *window = qobject_cast<QWidget *>(receiver);
  if (!window) return false;
  try {
    // Qt sets the new focus widget before it sends FocusOut. When the focus moves from A to B, A's
    // FocusOut therefore finds B here, and B's FocusIn finds A in gLostFocus, or null if A was
    // freed in between.
    QWidget *other = event->type() == QEvent::FocusOut ? QApplication::focusWidget() : gLostFocus.data();
    if (other == window) other = nullptr;
    // Both chains are walked because a panel may hold only one of the two widgets; a panel above
    // both is told twice, but FocusNotify sees no difference and does not repaint.
    NotifyPanelsAbove(other, other, window);
    NotifyPanelsAbove(window, other, window);
    if (event->type() == QEvent::FocusOut) gLostFocus = window;
  } catch (...) {
  }
  return false; // passed on
}

} // namespace

void InstallTitlePanelHook() {
  // A repeated install finds the id kept from the first and adds nothing. The id is per thread, so
  // install and uninstall must run on the same thread.
  if (HookList().FindHook(gHookGuid) != 0) return;
  gHookGuid = HookList().AddHook(WH_CALLWNDPROC, FocusHook);
}

void UninstallTitlePanelHook() {
  HookList().RemoveHook(gHookGuid);
}

} // namespace vesk::base
