#pragma once
// An image-list entry as a PNG image with alpha. Any thread (a list belongs to one thread at a time).

#include "base/ui/Graphics.h"

#include <memory>

namespace vesk::base {

// No list: a blank 16 x 16 image; an index out of range: a blank image of the list's size (blank:
// black, fully transparent). A 32-bit list keeps the entry's alpha or, without any, its mask; a fully
// opaque result gets 254 at the first pixel of the last row so that it keeps partial transparency.
// Other lists go through the entry's icon.
std::unique_ptr<TPngImage> ImageListToPng(const TImageList *list, int index);
inline std::unique_ptr<TPngImage> GetPng(const TImageList &list, int index) {
  return ImageListToPng(&list, index);
}

} // namespace vesk::base
