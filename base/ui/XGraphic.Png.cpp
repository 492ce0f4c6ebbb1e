/*
 * Splits a PNG into an opaque colour bitmap and a grey alpha mask, and joins them again after
 * processing. Sharpen and ResizePng take this path because the bitmap filters write no alpha:
 * PngToBitmap and PngToAlphaMask separate the parts, and ApplyAlphaMask puts the alpha back. The
 * icon functions skip the split and derive a black and white mask from the alpha directly.
 */
#include "base/ui/XGraphic.Png.h"

#include "base/ui/XGraphic.Bitmap.h"
#include "base/ui/XGraphic.h"
#include "platform/NumberFormat.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk::base {

using platform::MulDiv;
using platform::Round;

void SetOpacity(TPngImage &png, float opacity) {
  // Runs before the early return, so the image has an alpha channel even at opacity 1. Existing
  // alpha is scaled, not replaced: 200 at opacity 0.5 becomes 100.
  png.CreateAlpha();
  opacity = Clamp01(opacity);
  if (opacity == 1) return;
  QImage &img = png.Image();
  for (int y = 0; y < img.height(); ++y) {
    QRgb *row = reinterpret_cast<QRgb *>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x)
      row[x] = (row[x] & 0x00FFFFFFu) | (QRgb(ClampByte(qAlpha(row[x]) * opacity)) << 24);
  }
}

std::unique_ptr<TBitmap> PngToBitmap(const TPngImage *png, TColor background) {
  if (!png) return nullptr;
  // Both values select the raw copy below, which blends nothing: a fully transparent pixel turns
  // opaque with whatever colour it has stored.
  if (background == clNone) background = clDefault;
  auto bmp = std::make_unique<TBitmap>();
  if (background == clDefault) {
    bmp->SetSize(png->Width(), png->Height());
    QImage &img = bmp->Image();
    for (int y = 0; y < img.height(); ++y) {
      const QRgb *src = reinterpret_cast<const QRgb *>(png->Image().constScanLine(y));
      QRgb *dst = reinterpret_cast<QRgb *>(img.scanLine(y));
      for (int x = 0; x < img.width(); ++x)
        dst[x] = src[x] | 0xFF000000u;
    }
    return bmp;
  }
  bmp->BrushColor = background;
  bmp->SetSize(png->Width(), png->Height());
  QPainter p(&bmp->Image());
  png->Draw(p, 0, 0);
  return bmp;
}

std::unique_ptr<TBitmap> PngToAlphaMask(const TPngImage *png, float threshold, bool smooth, float gain) {
  if (!png) return nullptr;
  threshold = Clamp01(threshold);
  auto mask = std::make_unique<TBitmap>(png->Width(), png->Height());
  if (!png->HasAlpha()) return mask;
  QImage &img = mask->Image();
  for (int y = 0; y < img.height(); ++y) {
    const QRgb *src = reinterpret_cast<const QRgb *>(png->Image().constScanLine(y));
    QRgb *dst = reinterpret_cast<QRgb *>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      const int a = qAlpha(src[x]);
      int v = a;
      // Alpha below the threshold becomes 0 and the rest is stretched over 0..255. At threshold
      // 0.5, alpha 127 gives 0 and 191 gives 255 - 128 = 127. At threshold 1 only alpha 255 gets
      // past the first test, and it skips the division by zero. Threshold 0 leaves the alpha
      // unchanged.
      if (threshold * 255 > a)
        v = 0;
      else if (threshold < 1)
        v = 255 - ClampByte((1 - a / 255.0f) * 255 / (1 - threshold));
      // The cosine curve keeps 0 and 255 in place and lowers the values between them; 128 becomes
      // 75.
      if (smooth)
        v = static_cast<int>(
            std::clamp<int64_t>(Round((1 - std::cos(v / 255.0 * std::numbers::pi / 2)) * 255), 0, 255));
      if (gain != 1) v = ClampByte(v * gain);
      dst[x] = qRgb(v, v, v);
    }
  }
  return mask;
}

void ApplyAlphaMask(TPngImage *png, TBitmap *mask, int x, int y, bool keepMaximum, TColor tint) {
  if (!png || !mask) return;
  // Changes the caller's mask, even when the image has no alpha and the function then returns.
  mask->SetPixelFormat(TPixelFormat::pf24bit);
  if (!png->HasAlpha()) return;
  QImage &img = png->Image();
  const QImage &m = mask->Image();
  // Clips to the overlap of image and mask. With x = -3 the loop starts at image column 0 and
  // reads mask column 3.
  const int x0 = std::max(x, 0), y0 = std::max(y, 0);
  const int x1 = std::min(img.width(), x + m.width()), y1 = std::min(img.height(), y + m.height());
  for (int py = y0; py < y1; ++py) {
    QRgb *row = reinterpret_cast<QRgb *>(img.scanLine(py));
    const QRgb *mrow = reinterpret_cast<const QRgb *>(m.constScanLine(py - y));
    for (int px = x0; px < x1; ++px) {
      const int mv = qBlue(mrow[px - x]);
      // With keepMaximum the mask can raise the alpha but not lower it: 200 under a mask value of
      // 120 stays 200.
      const int alpha = keepMaximum ? std::max(qAlpha(row[px]), mv) : mv;
      QRgb colour = row[px];
      if (tint != clNone) {
        // The blend is weighted by the resulting alpha, which can be higher than the mask value.
        const TColor c = BlendColors(RGB(qRed(colour), qGreen(colour), qBlue(colour)), tint, alpha / 255.0);
        colour = qRgb(GetRValue(c), GetGValue(c), GetBValue(c));
      }
      row[px] = (colour & 0x00FFFFFFu) | (QRgb(alpha) << 24);
    }
  }
}

void Sharpen(TPngImage &png, int amount) {
  if (amount <= 0) return;
  std::unique_ptr<TBitmap> colours = PngToBitmap(&png, clDefault);
  // Taken before the repaint, with settings that copy the alpha exactly, so that the last step can
  // restore it as a lower bound.
  std::unique_ptr<TBitmap> mask = PngToAlphaMask(&png, 0, false, 1);
  Sharpen(*colours, amount);
  png.PaintColors([&](QImage &canvas) {
    QPainter p(&canvas);
    colours->Draw(p, 0, 0);
  });
  ApplyAlphaMask(&png, mask.get(), 0, 0, true, clNone);
}

void ResizePng(TPngImage *png, int width, int height, bool useGdiPlus) {
  if (!png || (width < 1 && height < 1) || png->Empty()) return;
  const int W = png->Width(), H = png->Height();
  // A side below 1 follows from the other by the aspect ratio: 200 x 100 with width 50 gets height
  // 25. A very flat image can come out at 0, as 1000 x 1 does at width 100, and is then left
  // unchanged.
  if (height < 1)
    height = MulDiv(H, width, W);
  else if (width < 1)
    width = MulDiv(W, height, H);
  if (width < 1 || height < 1) return;

  std::unique_ptr<TBitmap> colours = PngToBitmap(png, clDefault);
  {
    QPainter p(&colours->Image());
    png->Draw(p, 0, 0);
  }
  std::unique_ptr<TBitmap> mask = PngToAlphaMask(png, 0, false, 1);
  TBitmap newColours(width, height), newAlpha(width, height);
  auto scaled = [width, height](const TBitmap &from) {
    return from.Image().scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  };
  if (useGdiPlus) {
    newColours.Image() = scaled(*colours).convertToFormat(QImage::Format_RGB32);
    newAlpha.BrushColor = clBlack;
    newAlpha.Clear();
    newAlpha.Image() = scaled(*mask).convertToFormat(QImage::Format_RGB32);
  } else {
    // Only the width decides this, also when the height changes by another ratio. Going from 64 to
    // 16 gives q = 4: the colours are blurred with radius 3, the mask with radius 1, and the
    // scaled colours are sharpened by 2. Up to q = 2 the mask radius is 0, which skips its blur.
    const bool shrinking = width < W;
    const float q = float(W) / float(width);
    if (shrinking) {
      BlurBitmap(colours.get(), std::max(q - 1, 0.0f));
      BlurBitmap(mask.get(), std::max(q / 2 - 1, 0.0f));
    }
    newColours.Image() = scaled(*colours).convertToFormat(QImage::Format_RGB32);
    if (shrinking) Sharpen(newColours, std::min(10, static_cast<int>(Round(q / 2))));
    newAlpha.Image() = scaled(*mask).convertToFormat(QImage::Format_RGB32);
  }
  // Starts fully transparent, so that taking the maximum lets the scaled mask set the alpha. The
  // caller's image is replaced only after the new one is complete.
  TPngImage blank(width, height, true);
  blank.PaintColors([&](QImage &canvas) {
    QPainter p(&canvas);
    newColours.Draw(p, 0, 0);
  });
  ApplyAlphaMask(&blank, &newAlpha, 0, 0, true, clNone);
  *png = std::move(blank);
}

HICON PngToIconHandle(TPngImage &png, bool asCursor, int hotSpotX, int hotSpotY) {
  // Adds the alpha channel to the caller's image itself, which is why png is not const.
  png.CreateAlpha();
  auto handle = std::make_unique<TIconHandle>();
  handle->Color = png.Image().convertToFormat(QImage::Format_ARGB32);
  // The mask only matters where the system ignores the alpha: transparent where the alpha is 0.
  handle->Mask = QImage(png.Width(), png.Height(), QImage::Format_RGB32);
  for (int y = 0; y < png.Height(); ++y)
    for (int x = 0; x < png.Width(); ++x)
      handle->Mask.setPixel(x, y, png.Alpha(x, y) ? 0xFF000000u : 0xFFFFFFFFu);
  handle->BitsPerPixel = 32;
  handle->Cursor = asCursor;
  // The hot spot arguments count only for a cursor; an icon gets (0, 0).
  handle->HotSpot = asCursor ? QPoint(hotSpotX, hotSpotY) : QPoint();
  return handle;
}

// Leaves png with an alpha channel too, since the handle is built from it.
std::unique_ptr<TIcon> ToIcon(TPngImage &png, bool asCursor, int hotSpotX, int hotSpotY) {
  auto icon = std::make_unique<TIcon>();
  icon->SetHandle(PngToIconHandle(png, asCursor, hotSpotX, hotSpotY));
  return icon;
}

} // namespace vesk::base
