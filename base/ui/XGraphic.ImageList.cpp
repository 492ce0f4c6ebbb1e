/*
 * Renders one list entry into a new PNG, choosing the route by the list's colour depth. For a
 * 32-bit list a first render into a bitmap supplies the alpha, and a second one through a painter
 * supplies the colours.
 */
#include "base/ui/XGraphic.ImageList.h"

#include "base/ui/XGraphic.Bitmap.h"
#include "base/ui/XGraphic.Icon.h"

#include <QPainter>

namespace vesk::base {

namespace {

std::unique_ptr<TPngImage> fromAlphaList(const TImageList &list, int index) {
  const int w = list.Width(), h = list.Height();
  TBitmap bmp(w, h, TPixelFormat::pf32bit, clWhite);
  list.DrawEx(bmp, 0, 0, index, ildImage | ildPreserveAlpha);
  bool hasAlpha = false;
  for (int y = 0; y < h && !hasAlpha; ++y)
    for (int x = 0; x < w && !hasAlpha; ++x)
      hasAlpha = bmp.Alpha(x, y) != 0;
  std::unique_ptr<TBitmap> mask;
  // An alpha of 0 in every pixel counts as no alpha; without a mask to replace it, those zeros are
  // copied as they are.
  if (list.Masked() && !hasAlpha) {
    mask = std::make_unique<TBitmap>(w, h, TPixelFormat::pf32bit, clWhite);
    list.DrawEx(*mask, 0, 0, index, ildMask);
  }
  auto png = std::make_unique<TPngImage>(w, h, false);
  png->AssignBitmap(bmp);
  png->CreateAlpha();
  // Mask values are inverted: black (0) becomes alpha 255, white (255) becomes 0.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      png->SetAlpha(x, y, uint8_t(mask ? 255 - GetRValue(mask->Pixel(x, y)) : ClampByte(bmp.Alpha(x, y))));
  png->PaintColors([&](QImage &canvas) {
    QPainter p(&canvas);
    list.Draw(p, 0, 0, index);
  });
  bool opaque = true;
  for (int y = 0; y < h && opaque; ++y)
    for (int x = 0; x < w && opaque; ++x)
      opaque = png->Alpha(x, y) == 255;
  // An empty image leaves opaque true, so the size test prevents a write to row -1.
  if (opaque && w > 0 && h > 0) png->SetAlpha(0, h - 1, 254);
  return png;
}

} // namespace

std::unique_ptr<TPngImage> ImageListToPng(const TImageList *list, int index) {
  if (!list) return std::make_unique<TPngImage>(16, 16, true);
  if (index < 0 || index >= list->Count())
    return std::make_unique<TPngImage>(list->Width(), list->Height(), true);
  if (list->ColorDepth() == TColorDepth::cd32bit) return fromAlphaList(*list, index);
  const TIcon icon = list->GetIcon(index);
  return ToPng(icon);
}

} // namespace vesk::base
