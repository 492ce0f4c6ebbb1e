#pragma once
// Collapse panels: panels with a painted header that collapse to it and expand again with a short
// animation; the process-wide registry of them (TCollapseHolder) with the current panel style, whose
// colours the bands and title panels ask for; exchangeable painters (styles); the animation thread
// and the family's UI scaler.
//
// Lifecycle: InstallCollapsePanels (run by the GUI start) makes the scaler, the registry with its
// current style (TCollapsStyleInvert), the style list and the animation thread
// "CollapseTrigger(TTriggerThread)", which wakes every 15 ms and runs one pass of the pending
// animations on the GUI thread through the main dispatcher. UninstallCollapsePanels ends them in
// reverse order: the thread is joined and a pass still waiting for the GUI thread is dropped, so no
// program hangs at its end. Headless programs never install them; a collapse panel made before the
// install raises ECollapsePanel "Kein gültiger Layoutkomponente für TCollapsePanel".
//
// Client area: the contents margins follow the style's client rectangle shrunk by one pixel; while
// collapsed (and not animating) they move the children 5000 pixels down, out of sight. A panel with a
// layout expands to the layout's size hint, one without to its lowest visible child.
//
// State: "1" (collapsed) or "0" as the default value of the key
// "Software\VESK Software\<title>\CollapsePanels\<AutoSaveByName>" (or "...\<owner class>\<name>")
// of the user key store; scaling in the user key store's "Scaling" key (base/ui/qv_Scale.h).
//
// Threads: everything on the GUI thread but the animation thread, which only sleeps and hands its
// passes to the GUI thread. Raises: ECollapsePanel as above; no exception leaves a paint, event or
// timer handler (an animation's error is swallowed per animation, as is a panel's in the style loop).

#include "base/qv_Thread.h"
#include "base/ui/Graphics.h"
#include "base/ui/TAlign.h"
#include "base/ui/qv_Scale.h"

#include <QMargins>
#include <QRect>
#include <QWidget>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class QPainter;

namespace vesk::base {

class ECollapsePanel : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// --- the animation's arithmetic (pure functions; any thread) ----------------------------------------

// The number of animation steps (0..50) for ExpandSteps and a change of Distance pixels: ExpandSteps
// itself (at most 100) when not negative; otherwise 15 from 300 pixels on and below that
// (Distance × 15 / 300 × 2 + 15) / 3, rounded. 0 means no animation.
int CollapseStepCount(int ExpandSteps, int Distance);

// The height after istep of Steps steps from ValueFrom to ValueTo: eased by the square root of
// sin(istep / Steps × π/2), rounded, never beyond ValueTo. Steps 0 gives ValueTo.
int CollapseStepHeight(int ValueFrom, int ValueTo, int istep, int Steps);

// The expand progress (0 collapsed .. 1 expanded) after istep of Steps steps of a collapse or expand.
double CollapseStepProgress(bool Collapsing, int istep, int Steps);

class TCollapsePanel;

// --- styles -------------------------------------------------------------------------------------------

// The painter of the panels. Sizes are in pixels, already scaled by the collapse scaler.
class TCollapsStyle {
public:
  TCollapsStyle() = default;
  virtual ~TCollapsStyle() = default;
  TCollapsStyle(const TCollapsStyle &) = delete;
  TCollapsStyle &operator=(const TCollapsStyle &) = delete;

  // A new instance of the same class (the registry recreates its style with it).
  virtual std::unique_ptr<TCollapsStyle> NewInstance() const = 0;
  virtual void LoadSkin() {}
  virtual TColor GetInnerColor() const { return clBtnFace; }
  // The panel's client rectangle: inside the bevels and the frame, below the header.
  virtual QRect GetClientRect(const TCollapsePanel &panel) const;
  virtual void Paint(TCollapsePanel &, QPainter &) {}
  virtual int GetCollapsePanelHeaderHeight(const TCollapsePanel &) const { return 16; }
  virtual int GetCollapsePanelCollapseHeight(const TCollapsePanel &panel) const;
  virtual int GetCollapsePanelBottomSpace(const TCollapsePanel &) const { return 5; }
  virtual QRect GetCollapsePanelHeaderRect(const TCollapsePanel &panel) const;
  virtual void AfterExpand(TCollapsePanel &) {}
  virtual void AfterCollapse(TCollapsePanel &) {}
  virtual void ColorChange() {}
  virtual bool IsLookAndSkin() const { return false; }

  QMargins fOuterBevel, fInnerBevel;
  int fFrameWidth = 0;
  TColor fBaseColor = clBtnFace;
  TColor fFontColor = clWhite;
  TColor fFontShadowColor = clBlack;
  TColor fFrameColor = clActiveCaption;
  TColor fFrameColorTop = clActiveCaption;
  int fHeaderHeight = 16;
  int fHeaderHeightExpandOffset = 0;
  int fShadowWidth = 0;
  TColor fShadowColor = clBlack;
  uint8_t fShadowGlobalAlpha = 96;
  bool fShadowCosinusFull = false;
};

class TCollapsStyleStandard : public TCollapsStyle {
public:
  TCollapsStyleStandard();
  ~TCollapsStyleStandard() override;
  std::unique_ptr<TCollapsStyle> NewInstance() const override {
    return std::make_unique<TCollapsStyleStandard>();
  }
  void Paint(TCollapsePanel &panel, QPainter &painter) override;
  int GetCollapsePanelHeaderHeight(const TCollapsePanel &) const override { return fHeaderHeight; }
  int GetCollapsePanelBottomSpace(const TCollapsePanel &panel) const override;

  // 9 points and the like: by the collapse scaler's ScaleValue when the main scaler is virtual, else
  // by its ScaleValueNative.
  static int ScaleFontSize(int size);

  QString fFontName;
  int fFontSize = 9;

private:
  std::unique_ptr<class TDropShadow> fShadow;
};

class TCollapsStyleInvert : public TCollapsStyleStandard {
public:
  std::unique_ptr<TCollapsStyle> NewInstance() const override {
    return std::make_unique<TCollapsStyleInvert>();
  }
};

// Style names with the makers of their classes.
class TCollapsStyles {
public:
  using TMaker = std::function<std::unique_ptr<TCollapsStyle>()>;
  // Adds the name (or inserts it first) unless it is there.
  void Register(const QString &name, TMaker maker, bool first = false);
  // An instance of the class registered under the name (compared without regard to case); none when
  // the name is unknown.
  std::unique_ptr<TCollapsStyle> CreateStyleObject(const QString &AName) const;
  std::vector<QString> Names() const;

private:
  std::vector<std::pair<QString, TMaker>> FItems;
};

// --- the registry -----------------------------------------------------------------------------------

class TCollapseHolder {
public:
  TCollapseHolder();
  ~TCollapseHolder();
  TCollapseHolder(const TCollapseHolder &) = delete;
  TCollapseHolder &operator=(const TCollapseHolder &) = delete;

  const std::vector<TCollapsePanel *> &Panels() const { return FPanels; }
  TCollapsStyle *CollapsStyleObj() const { return fCollapsStyle.get(); }
  // Ignores an empty value; otherwise takes the new style and lets every panel repaint and
  // re-expand (errors per panel ignored).
  void SetCollapsStyleObj(std::unique_ptr<TCollapsStyle> style);
  // Sets the style of a registered name; an unknown name changes nothing.
  void SetStyleByName(const QString &name);
  // Makes the current style anew (after a change of scale or system colours).
  void InvalidateStyle();
  std::vector<QString> RegisteredStyles() const;
  bool SkinLoading() const { return fSkinLoading; }
  QString SkinName() const { return fSkinName; }
  void SetSkinName(const QString &name);
  // Every panel takes the current colours.
  void WMSYSCOLORCHANGE();

private:
  friend class TCollapsePanel;
  void ForEachPanel(const std::function<void(TCollapsePanel &)> &action);

  std::vector<TCollapsePanel *> FPanels;
  std::unique_ptr<TCollapsStyle> fCollapsStyle;
  bool fSkinLoading = false;
  QString fSkinName;
};

// The registry while the collapse panels are installed, else none.
TCollapseHolder *CollapseHolder();
// The registered style names.
TCollapsStyles *CollapsStyles();
// Animation switch (on after the install).
extern bool CollapseAnimationAllowed;

// The inner colour of the current style when its class reports a skinned look (none of ours does).
std::optional<TColor> SkinnedInnerColor();

// --- animations ---------------------------------------------------------------------------------------

// One running animation of a panel's height.
class TTriggerObject {
public:
  using TTriggerReadyEvent = std::function<void(TTriggerObject &Sender, bool ADirection)>;
  TTriggerObject(TCollapsePanel &panel, bool collapsing, int from, int to, int steps,
                 TTriggerReadyEvent ready);

  // One step; true when the animation reached its target.
  bool DoTrigger();

  bool fExpand; // true when collapsing
  TCollapsePanel *Control;
  int ValueFrom, ValueTo, Steps, Step, istep = 0;
  TTriggerReadyEvent fReadyProc;
};

// The animation thread: every 15 ms (at least 10 ms of sleep) one pass of the pending animations on
// the GUI thread.
class TTriggerThread : public Tqv_Thread {
public:
  TTriggerThread();
  ~TTriggerThread() override;

  // The pending animations (GUI thread). Adding one removes the panel's others.
  void Add(std::unique_ptr<TTriggerObject> animation);
  void RemovePanel(const TCollapsePanel *panel);
  bool HasAnimation(const TCollapsePanel *panel) const;
  size_t Count() const;
  // One pass: every pending animation from the last to the first, errors swallowed per animation.
  void Pass();
  // The number of passes run on the GUI thread.
  int PassCount() const { return FPasses; }

  static constexpr int Interval = 15;

protected:
  void Execute() override;

private:
  struct TPassState;
  void RunPassOnGuiThread();

  mutable std::recursive_mutex FLock;
  std::vector<std::unique_ptr<TTriggerObject>> FList;
  std::shared_ptr<TPassState> FWaiting; // the pass handed to the GUI thread, if any
  std::mutex FWaitLock;
  int FPasses = 0;
};

// The running animation thread while installed, else none.
TTriggerThread *CollapseTriggerThread();

// --- the scaler -------------------------------------------------------------------------------------

class TCollapsePanelScaler : public Tqv_ScalerWork {
public:
  std::string RegistryIdent() override { return "{5DBF3177-2536-4093-BDDF-CAB96415D72E}"; }
  // Stores the percentage, makes the current style anew and refreshes every panel.
  void SetScalePercent(int Value) override;
};

// The collapse scaler while installed, else the main scaler.
Tqv_Scaler &CollapseScaler();

// --- the panel ------------------------------------------------------------------------------------

class TCollapsePanel : public QWidget {
  Q_OBJECT
public:
  // Raises ECollapsePanel when the collapse panels are not installed.
  explicit TCollapsePanel(QWidget *parent = nullptr);
  ~TCollapsePanel() override;

  bool AsPanel() const { return fAsPanel; }
  void SetAsPanel(bool value);
  bool Collapse() const { return fCollapsed; }
  void SetCollapse(bool value);
  bool Expand() const { return !fCollapsed; }
  void SetExpand(bool value) { SetCollapse(!value); }
  int ExpandSteps() const { return fExpandSteps; }
  void SetExpandSteps(int value) { fExpandSteps = value; }
  bool CollapseOtherPanels() const { return fCollapseOtherPanels; }
  void SetCollapseOtherPanels(bool value);
  bool Sizeing() const { return fSizeing; }
  double ExpandProgress() const { return fExpandProgress; }
  TAlign Align() const { return fAlign; }
  void SetAlign(TAlign value);
  QString Caption() const { return fCaption; }
  void SetCaption(const QString &value);

  QString AutoSaveByName() const { return fAutoSaveByName; }
  void SetAutoSaveByName(const QString &value);
  bool AutoLoad = false;
  bool AutoSave = false;
  bool AutoExpandOnFocus = true;
  bool AutoCollapseOnLostFocus = false;
  bool AutoConstraint = true;

  std::function<void(TCollapsePanel &)> OnBeforeCollapse, OnAfterCollapse, OnBeforeExpand, OnAfterExpand;

  // The owner calls Loaded once the panel is set up: AutoLoad reads the state (errors ignored), an
  // expanded panel takes its expanded height.
  void Loaded();

  QRect FullRect() const { return rect(); }
  void ReExpand();
  void ScrollInView();
  bool IsVisible() const;
  void DoCollapseOtherPanels();
  QString CaptionDoubleAmpersand() const;
  // The font colour moves away from CBaseColor until their brightnesses differ by MinKontrast.
  void MakeFontKontrast(TColor CBaseColor, double MinKontrast);
  TColor FontColor() const { return fFontColor; }
  void SetFontColor(TColor value) { fFontColor = value; }
  void WriteEinstellungen();
  void LoadEinstellungen();
  // The key of the state in the user key store.
  QString StateKey();

  // The expanded height: what the children need (see the file comment), at least the header.
  int ExpandedHeight();
  int CollapseHeight() const;
  // Re-reads the contents margins from the style (after a style change).
  void UpdateClientMargins();

protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;

private:
  friend class TTriggerObject;
  friend class TCollapseHolder;
  void SetPanelHeight(int height);
  void AfterStep(bool collapsed);
  void FocusChanged(QWidget *old, QWidget *now);

  qint64 fCreateTime;
  bool fPrivResize = false;
  bool fAsPanel = false;
  bool fCollapseOtherPanels = false;
  bool fCollapsed = false;
  int fExpandSteps = -1;
  TCollapseHolder *fCollapseHolder;
  bool fSizeing = false;
  double fExpandProgress = 1;
  QString fAutoSaveByName;
  QString fIniPfad;
  bool FAutoScrollInView = false;
  bool fDestroying = false;
  bool fLoading = false;
  TAlign fAlign = alNone;
  QString fCaption;
  TColor fFontColor = clWindowText;
};

// The unit start and end of the collapse panels (the GUI start calls them).
void InstallCollapsePanels();
void UninstallCollapsePanels();

} // namespace vesk::base
