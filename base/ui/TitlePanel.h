#pragma once
// Title panels: container panels with a frame and an optional title bar on one of their four sides.
//
// Client area (contents margins): the title takes its height off the side it stands on; with
// psFramed the rest shrinks by twice FrameWidth on every side. A title height of 0 draws no title,
// only the frame. With AsPanel on the panel paints and places its children like a plain panel.
//
// Colours are colour values (0x00BBGGRR, base/ui/Graphics.h). The title colour is the active frame
// colour (the inactive one when focus is tracked and the focus is outside); the background is the
// parent's colour (a skinned collapse style's inner colour would replace both; none of ours is
// skinned).
//
// Focus notification: InstallTitlePanelHook (run by the GUI start) adds a hook (base/ui/qv_Hooks.h)
// that sees FocusIn and FocusOut of every widget and tells each title panel above the widget that
// lost and the one that got the focus; a panel whose TrackFocus answers true repaints when exactly
// one of the two lies inside it. TrackFocus answers false in the panels of this unit.
// UninstallTitlePanelHook removes the hook by its GUID.
//
// Threads: GUI thread only. Raises nothing from its event handlers.

#include "base/ui/Graphics.h"
#include "base/ui/TAlign.h"
#include "base/ui/XGraphic.h"

#include <QFont>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace vesk::base {

enum TTitlePanelTitlePosition { tpTop, tpBottom, tpLeft, tpRight };
enum TTitlePanelStyle { psSimple, psFramed, ps3DTitle };

class TCustomTitlePanel;
class TCustomTitlePanelTitle;

class TTitleMargins {
public:
  explicit TTitleMargins(TCustomTitlePanelTitle *title) : fTitle(title) {}
  int Left() const { return fLeft; }
  int Top() const { return fTop; }
  int Right() const { return fRight; }
  int Bottom() const { return fBottom; }
  void SetLeft(int v) { Set(fLeft, v); }
  void SetTop(int v) { Set(fTop, v); }
  void SetRight(int v) { Set(fRight, v); }
  void SetBottom(int v) { Set(fBottom, v); }
  void Assign(const TTitleMargins &other);
  std::function<void()> OnChanged, OnChanging;

private:
  void Set(int &field, int value);
  TCustomTitlePanelTitle *fTitle;
  int fLeft = 0, fTop = 0, fRight = 0, fBottom = 0;
};

class TCustomTitlePanelTitle {
public:
  explicit TCustomTitlePanelTitle(TCustomTitlePanel *panel);
  virtual ~TCustomTitlePanelTitle();

  virtual void Assign(const TCustomTitlePanelTitle &other);
  // The title bar within the client rectangle.
  virtual QRect CalcTitleRect(const QRect &clientRect) const;
  virtual void InitDefaults();
  virtual void SetActiveColor(TColor value);
  virtual void SetInactiveColor(TColor value);
  // Sets the colour, the active and the inactive colour at once.
  virtual void SetColor(TColor value);
  virtual void Draw(QPainter &Canvas, const QRect &ARect);
  // The client rectangle without the title's strip (and the frame with psFramed).
  virtual QRect AdjustPanelClientRect(const QRect &rect) const;

  void BeginUpdate() { ++fUpdateCount; }
  // Repaints the panel and re-reads its client area when the last update ends.
  void EndUpdate();

  bool DefaultDrawing() const { return fDefaultDrawing; }
  void SetDefaultDrawing(bool v) { Change(fDefaultDrawing, v); }
  TTitleMargins &Margins() { return *fMargins; }
  const QFont &Font() const { return fFont; }
  void SetFont(const QFont &font);
  TColor FontColor() const { return fFontColor; }
  void SetFontColor(TColor v) { Change(fFontColor, v); }
  TColor Color() const { return fColor; }
  TColor ActiveColor() const { return fActiveColor; }
  TColor InactiveColor() const { return fInactiveColor; }
  int Height() const { return fHeight; }
  void SetHeight(int v) { Change(fHeight, v); }
  TTextAlignment Alignment() const { return fAlignment; }
  void SetAlignment(TTextAlignment v) { Change(fAlignment, v); }
  bool EndEllipsis() const { return fEndEllipsis; }
  void SetEndEllipsis(bool v) { Change(fEndEllipsis, v); }
  bool Multiline() const { return fMultiLine; }
  void SetMultiline(bool v) { Change(fMultiLine, v); }
  bool Gradient() const { return fGradient; }
  void SetGradient(bool v) { Change(fGradient, v); }
  TTitlePanelTitlePosition Position() const { return fPosition; }
  void SetPosition(TTitlePanelTitlePosition v) { Change(fPosition, v); }
  TCustomTitlePanel *Panel() const { return fPanel; }

protected:
  template <class T> void Change(T &field, const T &value) {
    if (field == value) return;
    BeginUpdate();
    field = value;
    EndUpdate();
  }

  bool fDefaultDrawing = true;
  int fUpdateCount = 0;
  std::unique_ptr<TTitleMargins> fMargins;
  QFont fFont;
  TColor fFontColor = clHighlightText;
  TColor fColor = clHighlight;
  TColor fActiveColor = clActiveCaption, fInactiveColor = clInactiveCaption;
  int fHeight = 17;
  TTextAlignment fAlignment = txaCenter;
  bool fEndEllipsis = true;
  bool fMultiLine = false;
  bool fShadowedText = true;
  bool fGradient = true;
  TTitlePanelTitlePosition fPosition = tpLeft;
  TCustomTitlePanel *fPanel;
};

class TBasicTitlePanelTitle : public TCustomTitlePanelTitle {
public:
  using TCustomTitlePanelTitle::TCustomTitlePanelTitle;
};

class TTitlePanelTitle : public TBasicTitlePanelTitle {
public:
  using TBasicTitlePanelTitle::TBasicTitlePanelTitle;
};

class TCustomTitlePanel : public QWidget {
  Q_OBJECT
public:
  using TDrawTitleEvent = std::function<void(TCustomTitlePanel &Sender, QPainter &Canvas, const QRect &Rect)>;

  explicit TCustomTitlePanel(QWidget *parent = nullptr);
  ~TCustomTitlePanel() override;

  TCustomTitlePanelTitle &Title() const { return *FTitle; }
  void SetTitle(const TCustomTitlePanelTitle &title) { FTitle->Assign(title); }
  TTitlePanelStyle Style() const { return fStyle; }
  void SetStyle(TTitlePanelStyle v);
  int FrameWidth() const { return fFrameWidth; }
  void SetFrameWidth(int v);
  TColor FrameColor() const { return fFrameColor; }
  // Sets the frame colour and the active and inactive frame colours.
  void SetFrameColor(TColor v);
  bool AsPanel() const { return fAsPanel; }
  void SetAsPanel(bool v);
  bool NativeStyle() const { return FNativeStyle; }
  void SetNativeStyle(bool v) { FNativeStyle = v; }
  virtual void SetActiveFrameColor(TColor v);
  virtual void SetInactiveFrameColor(TColor v);
  TColor ActiveFrameColor() const { return FActiveFrameColor; }
  TColor InactiveFrameColor() const { return FInactiveFrameColor; }
  QString Caption() const { return fCaption; }
  void SetCaption(const QString &v);
  TColor Color() const { return fColor; }
  void SetColor(TColor v);
  int BorderWidth() const { return fBorderWidth; }
  void SetBorderWidth(int v);
  TAlign Align = alNone;
  bool AutoSize = false;
  bool ParentBackground = false;
  TDrawTitleEvent OnDrawTitle;
  std::function<void(TCustomTitlePanel &)> OnDblClick;
  std::function<void(TCustomTitlePanel &, QMouseEvent *)> OnMouseDown;

  // The owner calls Loaded once the panel is set up: the title's height and font size are scaled by
  // the main scaler.
  void Loaded();

  // True when the widget is a descendant of the panel (not the panel itself).
  virtual bool ContainsWindow(const QWidget *window) const;
  virtual bool TrackFocus() const { return false; }
  // The panel has the focus or the focused widget lies inside it.
  virtual bool ContainsFocus() const;
  // The title bar within the client area.
  QRect GetTitleRect() const;
  // The title and background colours as painted now.
  TColor TitleColor() const;
  TColor BackgroundColor() const;
  // The notification of the focus hook: `other` lost or got the focus when `window` got or lost it.
  void FocusNotify(QWidget *other, QWidget *window);
  // Re-reads the client area from the title and the frame.
  void AdjustClientRect();

protected:
  virtual void InitDefaults();
  virtual std::unique_ptr<TCustomTitlePanelTitle> TitleClass();
  void Init();
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;

  TTitlePanelStyle fStyle = psFramed;
  int fFrameWidth = 1;
  TColor fFrameColor = clHighlight;
  bool fAsPanel = false;
  bool FNativeStyle = true;
  TColor FActiveFrameColor = clActiveCaption;
  TColor FInactiveFrameColor = clInactiveCaption;
  std::unique_ptr<TCustomTitlePanelTitle> FTitle;
  QString fCaption;
  TColor fColor = clBtnFace;
  int fBorderWidth = 0;
};

class TTitlePanel : public TCustomTitlePanel {
  Q_OBJECT
public:
  explicit TTitlePanel(QWidget *parent = nullptr);

protected:
  std::unique_ptr<TCustomTitlePanelTitle> TitleClass() override;
};

void InstallTitlePanelHook();
void UninstallTitlePanelHook();

} // namespace vesk::base
