#pragma once
// TAutoSizeLabel: a panel that shows a word-wrapped caption and an optional description below it,
// both with the markup of base/ui/xprocs.DrawText.Html.h, optionally preceded by an image or a
// coloured bar, and that sets its own height to what its text needs (heightForWidth for layouts,
// and a fixed height that it sets itself, guarded against its own resize). A caption with a
// description is bold. An empty caption without description and image gives height 0.
//
// Scaling: every size passes through the label scaler (TAutoSizeLabelScaler, percentage in the user
// key store, base/ui/qv_Scale.h) or, while it is not installed, the main scaler. Changing the label
// scaler's percentage re-lays out every label of the process. InstallAutoSizeLabels (run by the GUI
// start) makes it and enters it in ScalerRegistry; UninstallAutoSizeLabels ends it.
//
// Threads: GUI thread only. Raises nothing from its event handlers.

#include "base/ui/Graphics.h"
#include "base/ui/TAlign.h"
#include "base/ui/qv_Scale.h"
#include "base/ui/xprocs.DrawText.Html.h"

#include <QWidget>

#include <functional>

namespace vesk::base {

class TImageList;

enum TAutoSizeLabelDrawOption { dmNone, dmImage, dmHighLight, dmHighLightAndColor };

class TAutoSizeLabelScaler : public Tqv_ScalerWork {
public:
  std::string RegistryIdent() override { return "{DD5602F9-0055-4247-8C0A-E92D0EB1A487}"; }
  // Stores the percentage, then resizes every label (an error of one label is swallowed).
  void SetScalePercent(int Value) override;
};

class TAutoSizeLabel : public QWidget {
  Q_OBJECT
public:
  // (Sender, Canvas, DefaultDraw): the owner may paint the background and clear DefaultDraw.
  using TDrawBackgroundEvent =
      std::function<void(TAutoSizeLabel &Sender, QPainter &Canvas, bool &DefaultDraw)>;

  explicit TAutoSizeLabel(QWidget *parent = nullptr);
  ~TAutoSizeLabel() override;

  QString Caption() const { return fCaption; }
  void SetCaption(const QString &v);
  QString Description() const { return fDescription; }
  void SetDescription(const QString &v);
  TAlignment Alignment() const { return fAlignment; }
  void SetAlignment(TAlignment v);
  int BorderWidth() const { return fBorderWidth; }
  void SetBorderWidth(int v);
  int DescriptionSpace() const { return fDescriptionSpace; }
  void SetDescriptionSpace(int v);
  TAutoSizeLabelDrawOption DrawOption() const { return fDrawOption; }
  void SetDrawOption(TAutoSizeLabelDrawOption v);
  TColor HighLightColor() const { return fHighLightColor; }
  void SetHighLightColor(TColor v);
  int HighLightWidth() const { return fHighLightWidth; }
  void SetHighLightWidth(int v);
  int ImageIndex() const { return fImageIndex; }
  void SetImageIndex(int v);
  const TImageList *Images() const { return fImages; }
  void SetImages(const TImageList *v);
  int ImageSpace() const { return fImageSpace; }
  void SetImageSpace(int v);
  bool AutoHeight() const { return fAutoHeight; }
  void SetAutoHeight(bool v);
  TAlign Align() const { return fAlign; }
  // Client alignment becomes top alignment.
  void SetAlign(TAlign v);
  TColor Color() const { return fColor; }
  void SetColor(TColor v);
  void SetOnDrawBackground(TDrawBackgroundEvent event);
  bool AutoSize() const { return false; }
  void SetAutoSize(bool) {}

  // The owner calls Loaded once the label is set up: the height is adjusted.
  void Loaded();
  // Adjusts the height now (Force: also while loading).
  void AdjustHeight(bool Force = false);
  // The height the label needs at a width.
  int HeightAt(int width) const;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return HeightAt(width); }
  QSize sizeHint() const override;

  // The scaler the label uses: the label scaler when installed, else the main scaler.
  static Tqv_Scaler &Scaler();
  // The bar's colour: HighLightColor with clDefault standing for orange (0x00A0FF).
  TColor BarColor() const;

protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

private:
  friend class TAutoSizeLabelScaler;
  struct TTextLayout {
    QRect Text;     // left, top and width of the text; its height is what the texts need
    int Bottom = 0; // bottom of the text (Text's top + height)
    bool Empty = false;
  };
  TTextLayout TextRect(int width) const;
  QFont ScaledFont() const;
  bool UsableImage() const;
  void Changed(bool repaint = true);

  TAutoSizeLabelDrawOption fDrawOption = dmImage;
  const TImageList *fImages = nullptr;
  int fImageIndex = -1;
  int fImageSpace = 5;
  TColor fHighLightColor = clDefault;
  int fHighLightWidth = 6;
  TAlignment fAlignment = TAlignment::taLeftJustify;
  int fBorderWidth = 3;
  bool fInternalResize = false;
  bool fAutoHeight = true;
  QString fCaption;
  QString fDescription;
  int fDescriptionSpace = 3;
  TDrawBackgroundEvent fOnDrawBackground;
  TAlign fAlign = alTop;
  TColor fColor = clBtnFace;
  bool fLoading = false;
};

void InstallAutoSizeLabels();
void UninstallAutoSizeLabels();

} // namespace vesk::base
