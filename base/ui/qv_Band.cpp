/*
 * Works out a band's colour, client area and size from its settings and paints the result. Color()
 * is computed afresh on each call: through WidgetColor() it climbs from band to parent band until
 * an own colour, a skinned colour or a plain widget's palette answers. Geometry setters meet in
 * AdjustClientRect(), which turns border, frame and margins into contents margins. The framed band
 * lets the base paint the fill, then draws its outline over it.
 */
#include "base/ui/qv_Band.h"

#include "base/ui/CollapsePanel.h"
#include "base/ui/HandlerGuard.h"
#include "base/ui/XGraphic.h"

#include <QEvent>
#include <QLayout>
#include <QPainter>

namespace vesk::base {

Tqv_CustomBand::Tqv_CustomBand(QWidget *parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  DoCreate();
  AdjustClientRect();
}

Tqv_CustomBand::~Tqv_CustomBand() {
  DoDestroy();
}

TColor Tqv_CustomBand::WidgetColor(const QWidget *widget) {
  if (auto *band = qobject_cast<const Tqv_CustomBand *>(widget)) return band->Color();
  return FromQColor(widget->palette().color(widget->backgroundRole()));
}

TColor Tqv_CustomBand::Color() const {
  const QWidget *parent = parentWidget();
  if (UseDefaultColorHandling) return FParentColor && parent ? WidgetColor(parent) : FColor;
  if (std::optional<TColor> skinned = SkinnedInnerColor()) return *skinned;
  return parent ? WidgetColor(parent) : clWhite;
}

void Tqv_CustomBand::SetColor(TColor value) {
  FColor = UseDefaultColorHandling ? value : Color();
  if (UseDefaultColorHandling) FParentColor = false;
  update();
}

void Tqv_CustomBand::SetParentColor(bool value) {
  FParentColor = value;
  update();
}

void Tqv_CustomBand::SetParentBackground(bool value) {
  FParentBackground = value;
  // paintEvent() draws nothing while the parent shows through, and Qt paints no background under
  // an opaque-paint widget, so the attribute has to follow the flag.
  setAttribute(Qt::WA_OpaquePaintEvent, !value);
  update();
}

void Tqv_CustomBand::SetUseMargins(bool value) {
  FUseMargins = value;
  AdjustClientRect();
}

void Tqv_CustomBand::SetMargins(const QMargins &value) {
  FMargins = value;
  AdjustClientRect();
}

void Tqv_CustomBand::SetBorderWidth(int value) {
  FBorderWidth = value;
  AdjustClientRect();
}

void Tqv_CustomBand::SetAutoSize(bool value) {
  FAutoSize = value;
  if (value) ReAutoSize(false);
}

void Tqv_CustomBand::AdjustClientRect() {
  // With a border of 2, a frame of 1 and margins of 3 in use, each side gets 2 + 1 + 3 = 6 pixels.
  const int inset = FBorderWidth + FrameInset();
  QMargins margins(inset, inset, inset, inset);
  if (FUseMargins) margins += FMargins;
  setContentsMargins(margins);
}

void Tqv_CustomBand::ReAutoSize(bool ARecursive) {
  DoReAutoSize(ARecursive, 0);
}

void Tqv_CustomBand::DoReAutoSize(bool ARecursive, int ALevel) {
  if (!ARecursive && !FAutoSize) return;
  // Inner bands are sized first, so that this band's layout measures their final sizes.
  if (ARecursive)
    for (auto *child : findChildren<Tqv_CustomBand *>(Qt::FindDirectChildrenOnly))
      child->DoReAutoSize(true, ALevel + 1);
  if (FAutoSize) {
    if (layout()) layout()->activate();
    adjustSize();
  }
  updateGeometry();
}

void Tqv_CustomBand::changeEvent(QEvent *event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::PaletteChange) update();
}

void Tqv_CustomBand::paintEvent(QPaintEvent *) {
  GuardHandler("band painting", [this] {
    if (FParentBackground) return; // the parent shows through
    QPainter painter(this);
    painter.fillRect(rect(), ToQColor(Color()));
  });
}

Tqv_CustomFramedBand::Tqv_CustomFramedBand(QWidget *parent) : Tqv_CustomBand(parent) {
  // While the base constructor ran, FrameInset() was still the base version returning 0; this
  // second call adds the frame's pixel.
  AdjustClientRect();
}

TColor Tqv_CustomFramedBand::FrameColor(TColor fill) {
  const TColor rgb = ColorToRGB(fill);
  // The limit applies to the sum of the channels: grey 50 gives 150 and is darkened, grey 40 gives
  // 120 and is lightened.
  return GetRValue(rgb) + GetGValue(rgb) + GetBValue(rgb) > 128 ? DarkenColor(rgb, 0.1)
                                                                : LightenColor(rgb, 0.1);
}

void Tqv_CustomFramedBand::paintEvent(QPaintEvent *event) {
  Tqv_CustomBand::paintEvent(event);
  GuardHandler("band painting", [this] {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(ToQColor(FrameColor(Color())), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  });
}

} // namespace vesk::base
