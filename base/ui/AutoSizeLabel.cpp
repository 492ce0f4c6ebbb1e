/*
 * Shows a caption and a description as HTML text and fits the widget's height to them at its
 * current width. Most setters go through Changed to AdjustHeight, which asks HeightAt and so
 * TextRect; paintEvent uses the same TextRect, so measured and painted positions agree. Living
 * labels are listed in a static vector, through which a change of the shared scale reaches them
 * all.
 */
#include "base/ui/AutoSizeLabel.h"

#include "base/ui/HandlerGuard.h"
#include "base/ui/XGraphic.h"

#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <vector>

namespace vesk::base {

namespace {

// Holds plain pointers without owning them; the constructor adds a label and the destructor
// removes it.
std::vector<TAutoSizeLabel *> &Labels() {
  static std::vector<TAutoSizeLabel *> labels;
  return labels;
}
std::shared_ptr<TAutoSizeLabelScaler> gScaler;

} // namespace

void InstallAutoSizeLabels() {
  // A second call keeps the existing scaler and its percentage.
  if (gScaler) return;
  gScaler = NewScaler<TAutoSizeLabelScaler>(false);
  ScalerRegistry()[&TAutoSizeLabel::staticMetaObject] = gScaler;
}

void UninstallAutoSizeLabels() {
  ScalerRegistry().erase(&TAutoSizeLabel::staticMetaObject);
  gScaler.reset();
}

void TAutoSizeLabelScaler::SetScalePercent(int Value) {
  // The base goes first, so the labels below are measured with the new percentage.
  Tqv_ScalerWork::SetScalePercent(Value);
  // A copy, because creating a label during the loop would grow the list and invalidate its
  // iterators.
  const std::vector<TAutoSizeLabel *> labels = Labels();
  for (TAutoSizeLabel *label : labels)
    GuardHandler("auto-size label", [label] {
      label->AdjustHeight();
      label->update();
    });
}

Tqv_Scaler &TAutoSizeLabel::Scaler() {
  // Before installation and after removal, labels follow the main scaler.
  if (gScaler) return *gScaler;
  return MainScaler();
}

TAutoSizeLabel::TAutoSizeLabel(QWidget *parent) : QWidget(parent) {
  // Qt no longer clears the background, so paintEvent has to cover the whole widget.
  setAttribute(Qt::WA_OpaquePaintEvent);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  Labels().push_back(this);
}

TAutoSizeLabel::~TAutoSizeLabel() {
  // Without this, the next scale change would call a destroyed label.
  std::erase(Labels(), this);
}

void TAutoSizeLabel::Changed(bool repaint) {
  AdjustHeight();
  // Tells the enclosing layout to ask for sizeHint again.
  updateGeometry();
  if (repaint) update();
}

void TAutoSizeLabel::SetCaption(const QString &v) {
  if (v == fCaption) return;
  fCaption = v;
  Changed();
}
void TAutoSizeLabel::SetDescription(const QString &v) {
  if (v == fDescription) return;
  fDescription = v;
  Changed();
}
void TAutoSizeLabel::SetAlignment(TAlignment v) {
  if (v == fAlignment) return;
  fAlignment = v;
  Changed();
}
void TAutoSizeLabel::SetBorderWidth(int v) {
  if (v == fBorderWidth) return;
  fBorderWidth = v;
  Changed();
}
void TAutoSizeLabel::SetDescriptionSpace(int v) {
  if (v == fDescriptionSpace) return;
  fDescriptionSpace = v;
  Changed();
}
void TAutoSizeLabel::SetDrawOption(TAutoSizeLabelDrawOption v) {
  if (v == fDrawOption) return;
  fDrawOption = v;
  Changed();
}
void TAutoSizeLabel::SetHighLightColor(TColor v) {
  if (v == fHighLightColor) return;
  fHighLightColor = v;
  Changed();
}
void TAutoSizeLabel::SetHighLightWidth(int v) {
  if (v == fHighLightWidth) return;
  fHighLightWidth = v;
  Changed();
}
void TAutoSizeLabel::SetImageIndex(int v) {
  if (v == fImageIndex) return;
  fImageIndex = v;
  Changed();
}
// Not owned: the list has to outlive the label or be replaced first. Pointers are compared, so
// changes inside the same list go unnoticed.
void TAutoSizeLabel::SetImages(const TImageList *v) {
  if (v == fImages) return;
  fImages = v;
  Changed();
}
void TAutoSizeLabel::SetImageSpace(int v) {
  if (v == fImageSpace) return;
  fImageSpace = v;
  Changed();
}
void TAutoSizeLabel::SetColor(TColor v) {
  if (v == fColor) return;
  // The colour has no effect on the size, so a repaint is enough.
  fColor = v;
  update();
}
// Switching off keeps the last height, which stays fixed.
void TAutoSizeLabel::SetAutoHeight(bool v) {
  fAutoHeight = v;
  if (v) AdjustHeight();
}
void TAutoSizeLabel::SetAlign(TAlign v) {
  // With alClient the parent would dictate the height, so alTop is stored instead.
  fAlign = v == alClient ? alTop : v;
  AdjustHeight(true);
}
void TAutoSizeLabel::SetOnDrawBackground(TDrawBackgroundEvent event) {
  fOnDrawBackground = std::move(event);
  update();
}

void TAutoSizeLabel::Loaded() {
  // Until now the setters' height changes were skipped; one forced pass makes up for them.
  fLoading = false;
  AdjustHeight(true);
}

bool TAutoSizeLabel::UsableImage() const {
  return fImages && fImageIndex >= 0;
}

TColor TAutoSizeLabel::BarColor() const {
  return fHighLightColor == clDefault ? TColor(0x00A0FF) : fHighLightColor;
}

QFont TAutoSizeLabel::ScaledFont() const {
  QFont f = font();
  Tqv_Scaler &scaler = Scaler();
  // A Qt font has its size in pixels or in points, and the other getter returns -1. The minimum of
  // 1 is needed because Qt rejects sizes of zero or less.
  if (f.pixelSize() > 0)
    f.setPixelSize(std::max(1, scaler.ScaleValueNative(f.pixelSize())));
  else if (f.pointSize() > 0)
    f.setPointSize(std::max(1, scaler.ScaleValueNative(f.pointSize())));
  return f;
}

// Works from a zero origin and adds the border at the end. With border 5, caption 20, gap 4 and
// description 30, the bottom is 54, so Text starts at 5 with height 54 and Bottom is 59.
TAutoSizeLabel::TTextLayout TAutoSizeLabel::TextRect(int width) const {
  Tqv_Scaler &scaler = Scaler();
  const int border = scaler.ScaleValue(fBorderWidth);
  int left = 0, top = 0;
  const int right = width - 2 * border;
  TTextLayout out;
  const bool hasCaption = !fCaption.trimmed().isEmpty();
  const bool hasDescription = !fDescription.isEmpty();
  if (fCaption.isEmpty() && !hasDescription && !UsableImage()) {
    out.Empty = true;
    // Bottom equals the top of Text here, which HeightAt turns into a height of 0.
    out.Text = QRect(border, border, std::max(0, right), 0);
    out.Bottom = border;
    return out;
  }
  if (fDrawOption == dmImage && UsableImage())
    left += fImages->Width() + scaler.ScaleValue(fImageSpace);
  else if (fDrawOption == dmHighLight || fDrawOption == dmHighLightAndColor)
    left += scaler.ScaleValue(fHighLightWidth) + scaler.ScaleValue(fImageSpace);

  QFont f = ScaledFont();
  int bottom = top;
  int descriptionTop = top;
  if (hasCaption) {
    if (hasDescription) f.setBold(true);
    TQtHtmlCanvas canvas(nullptr, f, Qt::black);
    // 20000 is just ample height; the measuring call shrinks the rectangle to the text.
    QRect r(left, top, std::max(0, right - left), 20000);
    DrawTextHtml(canvas, fCaption, fAlignment, r, true);
    bottom = r.top() + r.height();
    descriptionTop = bottom;
  }
  if (hasDescription) {
    // Undoes the bold set for the caption.
    f.setBold(font().bold());
    // The gap goes into bottom alone: of the description, just the measured height is used here.
    if (hasCaption) bottom += scaler.ScaleValue(fDescriptionSpace);
    TQtHtmlCanvas canvas(nullptr, f, Qt::black);
    QRect d(left, descriptionTop, std::max(0, right - left), 20000);
    DrawTextHtml(canvas, fDescription, fAlignment, d, true);
    bottom += d.height();
  } else {
    bottom = descriptionTop;
  }
  if (UsableImage()) bottom = std::max(bottom, top + fImages->Height());
  // The width is clamped because a label narrower than its borders would give a negative one.
  out.Text = QRect(left + border, top + border, std::max(0, right - left), bottom - top);
  out.Bottom = bottom + border;
  return out;
}

int TAutoSizeLabel::HeightAt(int width) const {
  const TTextLayout layout = TextRect(width);
  const int border = Scaler().ScaleValue(fBorderWidth);
  // Continues the example in TextRect: 59 + 10 - 5 = 64, the content of 54 plus a border of 5
  // above and below.
  return layout.Bottom > layout.Text.top() ? layout.Bottom + 2 * border - layout.Text.top() : 0;
}

QSize TAutoSizeLabel::sizeHint() const {
  // 200 stands in while the widget has no width yet.
  return {width() > 0 ? width() : 200, HeightAt(width() > 0 ? width() : 200)};
}

void TAutoSizeLabel::AdjustHeight(bool Force) {
  // setFixedHeight triggers resizeEvent, and fInternalResize stops that from coming back here.
  if (!fAutoHeight || fInternalResize || !parentWidget() || (fLoading && !Force)) return;
  // For other alignments the height is not the label's to choose.
  if (fAlign != alNone && fAlign != alTop && fAlign != alBottom && fAlign != alCustom) return;
  fInternalResize = true;
  GuardHandler("auto-size label", [this] { setFixedHeight(HeightAt(width())); });
  fInternalResize = false;
}

void TAutoSizeLabel::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  // Line breaks depend on the width, so a change of height alone needs no new measuring.
  if (!fInternalResize && event->size().width() != event->oldSize().width()) AdjustHeight();
}

void TAutoSizeLabel::paintEvent(QPaintEvent *) {
  GuardHandler("auto-size label painting", [this] {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    Tqv_Scaler &scaler = Scaler();
    const TTextLayout layout = TextRect(width());
    QRect r = layout.Text;
    bool defaultDraw = true;
    TColor brush = fColor;
    if (fDrawOption == dmHighLightAndColor && fHighLightColor != clNone)
      brush = BlendColors(fColor, DesaturateColor(BarColor(), 0.2), 0.85);
    // Runs before the fill: a handler that paints its own background must set defaultDraw to
    // false, or the fill covers it.
    if (fOnDrawBackground) fOnDrawBackground(*this, painter, defaultDraw);
    if (defaultDraw) painter.fillRect(rect(), ToQColor(brush));

    const int border = scaler.ScaleValue(fBorderWidth);
    if (fDrawOption == dmHighLight || fDrawOption == dmHighLightAndColor) {
      const QRect bar(border, r.top(), scaler.ScaleValue(fHighLightWidth), r.height());
      if (fHighLightColor != clNone) painter.fillRect(bar, ToQColor(BarColor()));
      // Gives the same left edge as TextRect: border 5, bar 4 and space 6 make 15 in both.
      r.setLeft(bar.left() + bar.width() + scaler.ScaleValue(fImageSpace));
    } else if (fDrawOption == dmImage && UsableImage()) {
      DrawImageListGlyph(painter, fImages, fImageIndex,
                         QRect(border, r.top(), fImages->Width(), fImages->Height()), true, 0, 1.0);
    }
    // Comes after the background and bar, so an empty label still paints those.
    if (layout.Empty) return;

    QFont f = ScaledFont();
    const QColor text = palette().color(QPalette::WindowText);
    const bool hasCaption = !fCaption.trimmed().isEmpty();
    int descriptionTop = r.top();
    if (hasCaption) {
      if (!fDescription.isEmpty()) f.setBold(true);
      TQtHtmlCanvas canvas(&painter, f, text);
      QRect caption(r.left(), r.top(), r.width(), 20000);
      DrawTextHtml(canvas, fCaption, fAlignment, caption, false);
      // Measures after drawing, because the description's start depends on the caption's real
      // height.
      DrawTextHtml(canvas, fCaption, fAlignment, caption, true);
      descriptionTop = caption.top() + caption.height();
    }
    if (!fDescription.isEmpty()) {
      // Here the gap moves the position itself: 5 + 20 + 4 = 29, and 30 more ends at the 59 that
      // TextRect found.
      if (hasCaption) descriptionTop += scaler.ScaleValue(fDescriptionSpace);
      f.setBold(font().bold());
      TQtHtmlCanvas canvas(&painter, f, text);
      QRect description(r.left(), descriptionTop, r.width(), 20000);
      DrawTextHtml(canvas, fDescription, fAlignment, description, false);
    }
  });
}

} // namespace vesk::base
