/*
 * Turns colour values into pixels and keeps bitmaps, PNG images, icons and image list entries as
 * QImages whose rows are largely read and written by hand. Colour arguments pass through
 * ColorToRGB before their bytes are used, since a negative value holds an index and no colour.
 * Most rules concern the fourth byte: 255 in RGB32 images, data or alpha in ARGB32 ones,
 * premultiplied just before a blended draw. TImageList::Add derives an entry's colour and mask
 * together; Draw, DrawEx and GetIcon read that pair, and TIcon::ToImage chooses between alpha and
 * mask from the handle it holds.
 */
#include "base/ui/Graphics.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace vesk::base {

namespace {

// One row per system colour index: the palette role that stands for it and the classic value
// used when there is no application palette.
struct SysColorRow {
  int Index;
  QPalette::ColorGroup Group;
  QPalette::ColorRole Role;
  // Stored as 0x00BBGGRR like any TColor, not in Qt's order: 0xD77800 is red 0x00, green 0x78,
  // blue 0xD7.
  TColor Classic;
};

// Index 25 has no row, so position and index part there (position 25 holds index 26). Rows must be
// found by their Index field, not by subscript.
constexpr std::array<SysColorRow, 30> kSysColors{{
    {0, QPalette::Active, QPalette::Mid, 0xC8C8C8},              // scroll bar
    {1, QPalette::Active, QPalette::Dark, 0x000000},             // desktop
    {2, QPalette::Active, QPalette::Highlight, 0xD1B499},        // active caption
    {3, QPalette::Inactive, QPalette::Midlight, 0xDBCDBF},       // inactive caption
    {4, QPalette::Active, QPalette::Window, 0xF0F0F0},           // menu
    {5, QPalette::Active, QPalette::Base, 0xFFFFFF},             // window
    {6, QPalette::Active, QPalette::Shadow, 0x646464},           // window frame
    {7, QPalette::Active, QPalette::WindowText, 0x000000},       // menu text
    {8, QPalette::Active, QPalette::Text, 0x000000},             // window text
    {9, QPalette::Active, QPalette::HighlightedText, 0x000000},  // caption text
    {10, QPalette::Active, QPalette::Midlight, 0xB4B4B4},        // active border
    {11, QPalette::Inactive, QPalette::Midlight, 0xFCF7F4},      // inactive border
    {12, QPalette::Active, QPalette::Dark, 0xABABAB},            // application work space
    {13, QPalette::Active, QPalette::Highlight, 0xD77800},       // highlight
    {14, QPalette::Active, QPalette::HighlightedText, 0xFFFFFF}, // highlighted text
    {15, QPalette::Active, QPalette::Button, 0xF0F0F0},          // button face
    {16, QPalette::Active, QPalette::Dark, 0xA0A0A0},            // button shadow
    {17, QPalette::Disabled, QPalette::Text, 0x6D6D6D},          // grey text
    {18, QPalette::Active, QPalette::ButtonText, 0x000000},      // button text
    {19, QPalette::Inactive, QPalette::WindowText, 0x544E43},    // inactive caption text
    {20, QPalette::Active, QPalette::Light, 0xFFFFFF},           // button highlight
    {21, QPalette::Active, QPalette::Shadow, 0x696969},          // 3D dark shadow
    {22, QPalette::Active, QPalette::Midlight, 0xE3E3E3},        // 3D light
    {23, QPalette::Active, QPalette::ToolTipText, 0x000000},     // info text
    {24, QPalette::Active, QPalette::ToolTipBase, 0xE1FFFF},     // info background
    {26, QPalette::Active, QPalette::Link, 0xCC6600},            // hot light
    {27, QPalette::Active, QPalette::AlternateBase, 0xEAD1B9},   // gradient of the active caption
    {28, QPalette::Inactive, QPalette::AlternateBase, 0xF2E4D7}, // gradient of the inactive caption
    {29, QPalette::Active, QPalette::Highlight, 0xFF9933},       // menu highlight
    {30, QPalette::Active, QPalette::Window, 0xF0F0F0},          // menu bar
}};

// Both formats take four bytes per pixel, which the QRgb row pointers and the byte count in
// SetSize depend on.
QImage::Format qtFormat(TPixelFormat format) {
  return format == TPixelFormat::pf32bit ? QImage::Format_ARGB32 : QImage::Format_RGB32;
}

// The pixel value that a brush fill of the colour writes: opaque in 24 bits, alpha 0 in 32.
QRgb brushPixel(TColor color, TPixelFormat format) {
  // A system colour must be resolved before its bytes are split. For clWhite the result is
  // 0xFFFFFFFF in 24 bits and 0x00FFFFFF in 32.
  const TColor c = ColorToRGB(color);
  const QRgb rgb = qRgb(GetRValue(c), GetGValue(c), GetBValue(c));
  return format == TPixelFormat::pf32bit ? (rgb & 0x00FFFFFFu) : rgb;
}

// Replaces the colour bytes and keeps the pixel's alpha. The colour must already be explicit:
// clBtnFace (0xFF00000F) passed unresolved would be read as red 15.
QRgb withColor(QRgb pixel, TColor color) {
  return qRgba(GetRValue(color), GetGValue(color), GetBValue(color), qAlpha(pixel));
}

// Halftone stretching is smooth transformation, the plain stretch nearest pixels.
void drawStretched(QPainter &painter, const QRect &rect, const QImage &image, bool smooth) {
  if (rect.isEmpty()) return;
  // Save and restore keep the render hint from leaking into the caller's later drawing.
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
  painter.drawImage(rect, image);
  painter.restore();
}

} // namespace

TColor GetSysColor(int index) {
  for (const SysColorRow &row : kSysColors) {
    if (row.Index != index) continue;
    // The palette belongs to QGuiApplication. With no application object, or a plain
    // QCoreApplication, the cast gives null and the classic value is used.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) return row.Classic;
    return FromQColor(QGuiApplication::palette().color(row.Group, row.Role));
  }
  return 0;
}

TColor ColorToRGB(TColor color) {
  // The sign bit marks a system colour and the low byte is its index: 0xFF00000F gives 15, the
  // button face. The middle bytes of a negative value are ignored.
  return color < 0 ? GetSysColor(color & 0xFF) : color;
}

QColor ToQColor(TColor color) {
  // The high byte is dropped here, so values that ColorToRGB lets through still become a colour:
  // clNone (0x1FFFFFFF) turns white and clDefault (0x20000000) black.
  const TColor c = ColorToRGB(color);
  return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

TColor FromQColor(const QColor &color) {
  return RGB(color.red(), color.green(), color.blue());
}

// --- TBitmap

TBitmap::TBitmap(int width, int height, TPixelFormat format, TColor brush)
    : BrushColor(brush), FFormat(format) {
  // Relies on BrushColor and FFormat being set by the initialisers. The image is still null, so no
  // old pixels are copied and the whole area takes the brush colour.
  SetSize(width, height);
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
  if (format == FFormat) return;
  // Recorded even for an empty bitmap, so that a later SetSize allocates in the new format.
  FFormat = format;
  if (FImage.isNull()) return;
  // Converted by hand because Qt's RGB32 to ARGB32 conversion would set alpha to 255, while 0 is
  // wanted here. 0xFF123456 becomes 0x00123456 going to 32 bits; 0x80123456 becomes 0xFF123456
  // going to 24, without blending.
  QImage converted(FImage.size(), qtFormat(format));
  for (int y = 0; y < FImage.height(); ++y) {
    const QRgb *src = reinterpret_cast<const QRgb *>(FImage.constScanLine(y));
    QRgb *dst = reinterpret_cast<QRgb *>(converted.scanLine(y));
    for (int x = 0; x < FImage.width(); ++x)
      dst[x] = format == TPixelFormat::pf32bit ? (src[x] & 0x00FFFFFFu) : (src[x] | 0xFF000000u);
  }
  FImage = converted;
}

void TBitmap::SetSize(int width, int height) {
  // Negative sizes count as 0, and a side of 0 leaves a null image, which the drawing methods
  // skip.
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (!FImage.isNull() && FImage.width() == width && FImage.height() == height) return;
  QImage next(width, height, qtFormat(FFormat));
  // A new QImage has undefined contents, so the fill comes first and the old pixels go over it.
  // From 10x10 to 12x8, 8 rows of 40 bytes are copied and columns 10 and 11 keep the brush colour.
  next.fill(brushPixel(BrushColor, FFormat));
  const int w = std::min(width, FImage.width()), h = std::min(height, FImage.height());
  for (int y = 0; y < h; ++y)
    std::copy_n(FImage.constScanLine(y), size_t(w) * 4, next.scanLine(y));
  FImage = next;
}

void TBitmap::Clear() {
  if (!FImage.isNull()) FImage.fill(brushPixel(BrushColor, FFormat));
}

// Changes pixels and format but leaves BrushColor, AlphaFormat and the transparency settings
// alone. A null image takes the second branch and gives an empty 32-bit bitmap.
void TBitmap::Assign(const QImage &image) {
  if (image.format() == QImage::Format_RGB32) {
    FFormat = TPixelFormat::pf24bit;
    // QImage shares its data until one side writes, so this copies no pixels yet.
    FImage = image;
  } else {
    FFormat = TPixelFormat::pf32bit;
    FImage = image.convertToFormat(QImage::Format_ARGB32);
  }
}

TColor TBitmap::Pixel(int x, int y) const {
  const QRgb p = FImage.pixel(x, y);
  return RGB(qRed(p), qGreen(p), qBlue(p));
}

// The point must lie inside the bitmap. In 32 bits the fourth byte survives, so painting a pixel
// does not make it opaque.
void TBitmap::SetPixel(int x, int y, TColor color) {
  const TColor c = ColorToRGB(color);
  QRgb *row = reinterpret_cast<QRgb *>(FImage.scanLine(y));
  row[x] = FFormat == TPixelFormat::pf32bit ? withColor(row[x], c)
                                            : qRgb(GetRValue(c), GetGValue(c), GetBValue(c));
}

uint8_t TBitmap::Alpha(int x, int y) const {
  return FFormat == TPixelFormat::pf32bit ? uint8_t(qAlpha(FImage.pixel(x, y))) : 255;
}

QImage TBitmap::DrawImage() const {
  if (FFormat == TPixelFormat::pf32bit && AlphaFormat == TAlphaFormat::afDefined)
    return FImage.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (FFormat == TPixelFormat::pf32bit) {
    // For an ARGB32 source this shares FImage's data. The non-const scanLine below detaches it
    // first, so the bitmap's own fourth bytes stay as they are.
    QImage opaque = FImage.convertToFormat(QImage::Format_ARGB32);
    // Without afDefined the fourth byte means nothing for drawing. A brush-filled white pixel,
    // 0x00FFFFFF, has to come out as 0xFFFFFFFF and not as transparent.
    for (int y = 0; y < opaque.height(); ++y) {
      QRgb *row = reinterpret_cast<QRgb *>(opaque.scanLine(y));
      for (int x = 0; x < opaque.width(); ++x)
        row[x] |= 0xFF000000u;
    }
    return opaque.convertToFormat(QImage::Format_RGB32);
  }
  return FImage;
}

void TBitmap::Draw(QPainter &painter, int x, int y) const {
  if (!FImage.isNull()) painter.drawImage(QPoint(x, y), DrawImage());
}

void TBitmap::StretchDraw(QPainter &painter, const QRect &rect, bool smooth) const {
  if (!FImage.isNull()) drawStretched(painter, rect, DrawImage(), smooth);
}

// --- TPngImage

TPngImage::TPngImage(int width, int height, bool withAlpha)
    : FImage(std::max(width, 0), std::max(height, 0),
             withAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32) {
  FImage.fill(withAlpha ? 0x00000000u : 0xFF000000u);
}

TPngImage::TPngImage(const QImage &image)
    : FImage(image.hasAlphaChannel() ? image.convertToFormat(QImage::Format_ARGB32)
                                     : image.convertToFormat(QImage::Format_RGB32)) {}

void TPngImage::CreateAlpha() {
  // Here Qt's conversion is the right one, since it sets alpha to 255 and the picture looks
  // unchanged. A null image stays null and still reports no alpha.
  if (!HasAlpha()) FImage = FImage.convertToFormat(QImage::Format_ARGB32);
}

uint8_t TPngImage::Alpha(int x, int y) const {
  return HasAlpha() ? uint8_t(qAlpha(FImage.pixel(x, y))) : 255;
}

void TPngImage::SetAlpha(int x, int y, uint8_t alpha) {
  // An RGB32 image has nowhere to keep the value, so the caller must run CreateAlpha first. An
  // empty image throws too.
  if (!HasAlpha()) throw std::logic_error("TPngImage::SetAlpha without an alpha plane");
  QRgb *row = reinterpret_cast<QRgb *>(FImage.scanLine(y));
  row[x] = (row[x] & 0x00FFFFFFu) | (QRgb(alpha) << 24);
}

TColor TPngImage::Pixel(int x, int y) const {
  const QRgb p = FImage.pixel(x, y);
  return RGB(qRed(p), qGreen(p), qBlue(p));
}

void TPngImage::SetPixel(int x, int y, TColor color) {
  QRgb *row = reinterpret_cast<QRgb *>(FImage.scanLine(y));
  // Works for both formats: in RGB32 the byte that withColor keeps is the 255 already there.
  row[x] = withColor(row[x], ColorToRGB(color));
}

void TPngImage::AssignBitmap(const TBitmap &bitmap) {
  // RGB32 is what makes HasAlpha false afterwards. The fourth bytes of a 32-bit bitmap are
  // overwritten with 255 below, whatever its AlphaFormat.
  FImage = QImage(bitmap.Width(), bitmap.Height(), QImage::Format_RGB32);
  for (int y = 0; y < bitmap.Height(); ++y) {
    const QRgb *src = reinterpret_cast<const QRgb *>(bitmap.Image().constScanLine(y));
    QRgb *dst = reinterpret_cast<QRgb *>(FImage.scanLine(y));
    for (int x = 0; x < bitmap.Width(); ++x)
      dst[x] = src[x] | 0xFF000000u;
  }
}

// The colours as they are (no blending with black where the alpha is low), opaque.
QImage TPngImage::colorCanvas() const {
  // First half of PaintColors, with takeColors as the second. A fully transparent red, 0x00FF0000,
  // shows as 0xFFFF0000, so painting starts from the stored colour.
  QImage canvas(FImage.size(), QImage::Format_RGB32);
  for (int y = 0; y < FImage.height(); ++y) {
    const QRgb *src = reinterpret_cast<const QRgb *>(FImage.constScanLine(y));
    QRgb *dst = reinterpret_cast<QRgb *>(canvas.scanLine(y));
    for (int x = 0; x < FImage.width(); ++x)
      dst[x] = src[x] | 0xFF000000u;
  }
  return canvas;
}

// Merges the painted canvas back. With an alpha plane the canvas must still have the size of
// FImage, because the rows are walked by FImage's dimensions; without one the canvas simply
// replaces the image.
void TPngImage::takeColors(const QImage &canvas) {
  if (!HasAlpha()) {
    FImage = canvas.convertToFormat(QImage::Format_RGB32);
    return;
  }
  // Brings the canvas to four-byte pixels in case the paint callback swapped its format. Then
  // 0x80112233 painted with 0xFFAABBCC gives 0x80AABBCC.
  const QImage colors = canvas.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < FImage.height(); ++y) {
    const QRgb *src = reinterpret_cast<const QRgb *>(colors.constScanLine(y));
    QRgb *dst = reinterpret_cast<QRgb *>(FImage.scanLine(y));
    for (int x = 0; x < FImage.width(); ++x)
      dst[x] = (dst[x] & 0xFF000000u) | (src[x] & 0x00FFFFFFu);
  }
}

QImage TPngImage::Premultiplied() const {
  // An image without an alpha plane gets alpha 255 here, so the same call serves both kinds.
  return FImage.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void TPngImage::Draw(QPainter &painter, int x, int y) const {
  if (!FImage.isNull()) painter.drawImage(QPoint(x, y), Premultiplied());
}

void TPngImage::StretchDraw(QPainter &painter, const QRect &rect, bool smooth) const {
  if (!FImage.isNull()) drawStretched(painter, rect, Premultiplied(), smooth);
}

// --- TIcon

QImage TIcon::ToImage() const {
  if (!FHandle) return QImage();
  QImage out = FHandle->Color.convertToFormat(QImage::Format_ARGB32);
  // Alpha counts only if the depth is 32, the format is ARGB32 and at least one pixel has a
  // nonzero alpha. A 32-bit icon whose alpha bytes are all 0 would otherwise be invisible, so it
  // falls back to the mask.
  bool alpha = false;
  if (FHandle->BitsPerPixel == 32 && FHandle->Color.format() == QImage::Format_ARGB32)
    for (int y = 0; y < out.height() && !alpha; ++y)
      for (int x = 0; x < out.width() && !alpha; ++x)
        alpha = qAlpha(out.pixel(x, y)) != 0;
  if (alpha) return out;
  for (int y = 0; y < out.height(); ++y) {
    QRgb *row = reinterpret_cast<QRgb *>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x) {
      // Any mask pixel that is not black is transparent, and without a mask every pixel is opaque.
      // A mask must cover the whole colour image.
      const bool transparent = !FHandle->Mask.isNull() && (FHandle->Mask.pixel(x, y) & 0x00FFFFFFu) != 0;
      row[x] = transparent ? 0u : (row[x] | 0xFF000000u);
    }
  }
  return out;
}

QPixmap TIcon::ToPixmap() const {
  // QPixmap needs a QGuiApplication and belongs to the GUI thread, unlike ToImage.
  return QPixmap::fromImage(ToImage());
}

// --- TImageList

TImageList::TImageList(int width, int height, TColorDepth depth, bool masked)
    : FWidth(width), FHeight(height), FDepth(depth), FMasked(masked) {}

int TImageList::Add(const QImage &image, const QImage &mask) {
  Item item;
  // Nearest-pixel scaling adds no blended colours or in-between alpha values at the edges.
  const QImage sized = image.size() == QSize(FWidth, FHeight)
                           ? image
                           : image.scaled(FWidth, FHeight, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  const QImage argb = sized.convertToFormat(QImage::Format_ARGB32);
  item.Mask = QImage(FWidth, FHeight, QImage::Format_RGB32);
  QImage maskSized;
  if (!mask.isNull())
    maskSized = (mask.size() == QSize(FWidth, FHeight) ? mask : mask.scaled(FWidth, FHeight))
                    .convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < FHeight; ++y)
    for (int x = 0; x < FWidth; ++x) {
      // A given mask wins over the image's alpha. Without one the cut is at half: alpha 127 is
      // masked out, 128 stays opaque.
      const bool transparent =
          !maskSized.isNull() ? (maskSized.pixel(x, y) & 0x00FFFFFFu) != 0 : qAlpha(argb.pixel(x, y)) < 128;
      item.Mask.setPixel(x, y, transparent ? 0xFFFFFFFFu : 0xFF000000u);
    }
  if (FDepth == TColorDepth::cd32bit) {
    // Alpha is kept even where a given mask says transparent. The mask is stored beside it and
    // matters when all alpha bytes are 0.
    item.Color = argb;
  } else {
    item.Color = QImage(FWidth, FHeight, QImage::Format_RGB32);
    for (int y = 0; y < FHeight; ++y)
      for (int x = 0; x < FWidth; ++x) {
        // In a masked list the transparent pixels become black in the colour image. An unmasked
        // list keeps their colour, though the mask is stored all the same.
        const bool transparent = FMasked && (item.Mask.pixel(x, y) & 0x00FFFFFFu) != 0;
        item.Color.setPixel(x, y, transparent ? 0xFF000000u : (argb.pixel(x, y) | 0xFF000000u));
      }
  }
  FItems.push_back(std::move(item));
  return Count() - 1;
}

void TImageList::Draw(QPainter &painter, int x, int y, int index) const {
  if (index < 0 || index >= Count()) return;
  const Item &item = FItems[size_t(index)];
  // May share the entry's pixels; writing through scanLine detaches the copy, so the stored entry
  // is not altered.
  QImage shown = item.Color.convertToFormat(QImage::Format_ARGB32);
  // Same test as in TIcon::ToImage: one nonzero alpha makes the whole entry use alpha, otherwise
  // the mask decides, or everything is opaque in an unmasked list.
  bool hasAlpha = false;
  if (FDepth == TColorDepth::cd32bit)
    for (int yy = 0; yy < shown.height() && !hasAlpha; ++yy)
      for (int xx = 0; xx < shown.width() && !hasAlpha; ++xx)
        hasAlpha = qAlpha(shown.pixel(xx, yy)) != 0;
  for (int yy = 0; yy < shown.height(); ++yy) {
    QRgb *row = reinterpret_cast<QRgb *>(shown.scanLine(yy));
    for (int xx = 0; xx < shown.width(); ++xx) {
      if (hasAlpha) continue;
      const bool transparent = FMasked && (item.Mask.pixel(xx, yy) & 0x00FFFFFFu) != 0;
      row[xx] = transparent ? 0u : (row[xx] | 0xFF000000u);
    }
  }
  painter.drawImage(QPoint(x, y), shown.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

// Copies pixels without blending and without skipping transparent ones, so those of a masked entry
// below 32 bits arrive as black. The mask has to be drawn by a separate call.
void TImageList::DrawEx(TBitmap &target, int x, int y, int index, unsigned flags) const {
  if (index < 0 || index >= Count()) return;
  const Item &item = FItems[size_t(index)];
  QImage &img = target.Image();
  // ildMask takes precedence. Without it the colour is copied, whether or not ildImage is set.
  const bool mask = flags & ildMask;
  const bool keepAlpha = (flags & ildPreserveAlpha) && target.PixelFormat() == TPixelFormat::pf32bit;
  for (int yy = 0; yy < FHeight; ++yy) {
    // Clips to the target, so x and y may be negative or reach past its edges.
    if (y + yy < 0 || y + yy >= img.height()) continue;
    QRgb *row = reinterpret_cast<QRgb *>(img.scanLine(y + yy));
    for (int xx = 0; xx < FWidth; ++xx) {
      if (x + xx < 0 || x + xx >= img.width()) continue;
      QRgb &dst = row[x + xx];
      if (mask) {
        // Only the colour bytes change; the target's fourth byte stays, even with
        // ildPreserveAlpha.
        dst = (dst & 0xFF000000u) | (item.Mask.pixel(xx, yy) & 0x00FFFFFFu);
        continue;
      }
      const QRgb src = item.Color.pixel(xx, yy);
      // Entries below 32 bits are RGB32 with a fourth byte of 255 that is no real alpha, so 0 is
      // written instead. Without keepAlpha the target's own byte remains.
      if (keepAlpha)
        dst = FDepth == TColorDepth::cd32bit ? src : (src & 0x00FFFFFFu);
      else
        dst = (dst & 0xFF000000u) | (src & 0x00FFFFFFu);
      if (target.PixelFormat() == TPixelFormat::pf24bit) dst |= 0xFF000000u;
    }
  }
}

TIcon TImageList::GetIcon(int index) const {
  if (index < 0 || index >= Count()) return TIcon();
  auto handle = std::make_unique<TIconHandle>();
  // The icon gets its own handle, and later changes to either side do not reach the other. The
  // mask goes along even from an unmasked list, so ToImage may show transparency where Draw shows
  // none.
  handle->Color = FItems[size_t(index)].Color;
  handle->Mask = FItems[size_t(index)].Mask;
  // The enum values are the bit counts themselves: cd24bit gives 24, which sends ToImage down the
  // mask path.
  handle->BitsPerPixel = static_cast<int>(FDepth);
  return TIcon(std::move(handle));
}

} // namespace vesk::base
