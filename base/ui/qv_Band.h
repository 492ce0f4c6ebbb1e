#pragma once
// Bands: plain container panels that take the colour of what they stand on, and a framed variant
// with a one-pixel border a shade darker (on light colours) or lighter (on dark ones) than the fill.
//
// Colour: with UseDefaultColorHandling the band's own colour, or its parent's with ParentColor;
// otherwise the inner colour of a skinned collapse style (none of ours is skinned), else the
// parent's colour (a band's Color, another widget's window colour), else white. A colour set on
// such a band is replaced by that rule.
//
// Client area (contents margins): BorderWidth, plus the margins with UseMargins, plus one pixel for
// the frame of a framed band. AutoSize makes the band take its layout's size (ReAutoSize redoes it,
// with ARecursive for the bands inside too).
//
// Threads: GUI thread only. Raises nothing from its event handlers.

#include "base/ui/Graphics.h"
#include "base/ui/TAlign.h"

#include <QMargins>
#include <QString>
#include <QWidget>

namespace vesk::base {

class Tqv_CustomBand : public QWidget {
  Q_OBJECT
public:
  explicit Tqv_CustomBand(QWidget *parent = nullptr);
  ~Tqv_CustomBand() override;

  TColor Color() const;
  void SetColor(TColor value);
  bool ParentColor() const { return FParentColor; }
  void SetParentColor(bool value);
  bool ParentBackground() const { return FParentBackground; }
  void SetParentBackground(bool value);
  bool UseMargins() const { return FUseMargins; }
  void SetUseMargins(bool value);
  bool UseDefaultColorHandling = false;
  QMargins Margins() const { return FMargins; }
  void SetMargins(const QMargins &value);
  int BorderWidth() const { return FBorderWidth; }
  void SetBorderWidth(int value);
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool value);
  TAlign Align = alNone;
  bool Locked = false;
  bool ShowCaption = true;
  QString Caption;

  void ReAutoSize(bool ARecursive);

  // The colour a widget shows as a parent: a band's Color, else its window colour.
  static TColor WidgetColor(const QWidget *widget);

protected:
  virtual void DoCreate() {}
  virtual void DoDestroy() {}
  virtual void DoReAutoSize(bool ARecursive, int ALevel);
  // The extra client inset of the class (the framed band's frame).
  virtual int FrameInset() const { return 0; }
  void paintEvent(QPaintEvent *event) override;
  void changeEvent(QEvent *event) override;
  // Re-reads the contents margins.
  void AdjustClientRect();

private:
  TColor FColor = clBtnFace;
  bool FParentColor = true;
  bool FParentBackground = false;
  bool FUseMargins = false;
  QMargins FMargins{3, 3, 3, 3};
  int FBorderWidth = 0;
  bool FAutoSize = false;
};

class Tqv_Band : public Tqv_CustomBand {
  Q_OBJECT
public:
  using Tqv_CustomBand::Tqv_CustomBand;
};

class Tqv_CustomFramedBand : public Tqv_CustomBand {
  Q_OBJECT
public:
  explicit Tqv_CustomFramedBand(QWidget *parent = nullptr);
  // The frame's colour for a fill colour: DarkenColor by 0.1 when R + G + B exceeds 128, else
  // LightenColor by 0.1.
  static TColor FrameColor(TColor fill);

protected:
  int FrameInset() const override { return 1; }
  void paintEvent(QPaintEvent *event) override;
};

class Tqv_FramedBand : public Tqv_CustomFramedBand {
  Q_OBJECT
public:
  using Tqv_CustomFramedBand::Tqv_CustomFramedBand;
};

} // namespace vesk::base
