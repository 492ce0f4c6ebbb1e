#pragma once
// Operations on PNG images with an alpha plane: opacity, conversion to a bitmap on a background,
// alpha mask out and in, sharpen, aspect-keeping resize and conversion to an icon or cursor.
// A null image gives a null result or no effect. Any thread (an image belongs to one thread at a
// time).

#include "base/ui/Graphics.h"

#include <memory>

namespace vesk::base {

// Multiplies the alpha plane by the opacity (limited to 0..1); gives the image an opaque alpha plane
// first when it has none.
void SetOpacity(TPngImage &png, float opacity);
// A new 24-bit bitmap: the raw colours with clDefault (clNone counts as that), else the image blended
// onto the colour.
std::unique_ptr<TBitmap> PngToBitmap(const TPngImage *png, TColor background);
// A new 24-bit grey bitmap of the alpha: 0 below threshold x 255, the rest stretched to 0..255;
// smooth bends it by a quarter cosine, gain multiplies. An image without alpha plane gives white.
std::unique_ptr<TBitmap> PngToAlphaMask(const TPngImage *png, float threshold, bool smooth, float gain);
// Writes the mask (blue bytes, placed at x, y) into the image's alpha: the larger of both with
// keepMaximum, else the mask; a tint other than clNone blends each colour towards it by the new alpha.
void ApplyAlphaMask(TPngImage *png, TBitmap *mask, int x, int y, bool keepMaximum, TColor tint);
// Sharpens the colours, keeps the alpha. Nothing when amount <= 0.
void Sharpen(TPngImage &png, int amount);
// Resizes in place; a width or height below 1 follows from the other by the aspect ratio. useGdiPlus
// scales smoothly in one step; without it a shrink blurs first and sharpens after.
void ResizePng(TPngImage *png, int width, int height, bool useGdiPlus);
// A new icon (or cursor with the hot spot) whose colour keeps the image's alpha, not premultiplied.
// Gives the image an alpha plane when it has none.
HICON PngToIconHandle(TPngImage &png, bool asCursor, int hotSpotX, int hotSpotY);
std::unique_ptr<TIcon> ToIcon(TPngImage &png, bool asCursor = false, int hotSpotX = 0, int hotSpotY = 0);

} // namespace vesk::base
