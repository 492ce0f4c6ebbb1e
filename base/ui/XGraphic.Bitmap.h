#pragma once
// Pixel filters of 24-bit bitmaps (blur and sharpen) and the two clamp helpers of the image units.
// Plain functions on the caller's bitmap; any thread (a bitmap belongs to one thread at a time).

#include "base/ui/Graphics.h"

namespace vesk::base {

float Clamp01(float value); // limited to 0..1
int ClampByte(float value); // Round (halves to even), limited to 0..255

// Blurs in place with a separable triangle kernel of half-width about the radius (at most 99);
// the bitmap becomes 24-bit. Nothing when radius <= 0 (the format stays too). Null is ignored.
void BlurBitmap(TBitmap *bitmap, float radius);
// Sharpens in place: 3 x 3 kernel, corners -amount, centre 4 amount + 192, divisor 192; pixels
// outside read as the centre pixel. Nothing when amount <= 0. Requires: a 24-bit bitmap.
void Sharpen(TBitmap &bitmap, int amount);

} // namespace vesk::base
